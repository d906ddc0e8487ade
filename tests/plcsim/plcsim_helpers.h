#pragma once
// Runs plcsim (and other programs) as real processes, and talks to its
// pseudo-terminal as a raw serial client.
#include <sys/types.h>

#include <string>
#include <vector>

namespace simtest {

std::string FreshFolder(const std::string& name);

// A fresh scratch folder that is removed again when the test is done.
class Scratch {
  public:
    explicit Scratch(const std::string& name) : m_path(FreshFolder(name)) {}
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};
std::string ReadFile(const std::string& path);
long long NowMs();

class SimProcess {
  public:
    // Starts FU_BIN_DIR/plcsim with the arguments; stderr goes to stderrFile
    // when given. Waits for the terminal path on its first output line.
    explicit SimProcess(const std::vector<std::string>& args, const std::string& stderrFile = "");
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Path() const { return m_path; }
    void Signal(int sig) const;
    // SIGTERM, then the rest of its standard output; the exit status in *status.
    std::string Stop(int* status = nullptr);

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_path;
    std::string m_rest;
};

struct RunResult {
    int status = -1;     // exit code, or -1 when killed or timed out
    std::string output;  // stdout and stderr together
};
RunResult Run(const std::vector<std::string>& argv, int timeoutMs);

// A raw serial client on the simulator's terminal.
class Terminal {
  public:
    explicit Terminal(const std::string& path);
    ~Terminal();
    void Write(const std::string& bytes);
    // Reads until `count` bytes came or timeoutMs passed.
    std::string Read(std::size_t count, int timeoutMs = 3000);
    // Reads whatever arrives until quietMs pass without a byte.
    std::string ReadQuiet(int quietMs);
    // Number of separate reads it took to get `count` bytes.
    int CountReads(std::size_t count, std::string* bytes, int timeoutMs = 5000);
    std::string Exchange(const std::string& send, std::size_t replyLength) {
        Write(send);
        return Read(replyLength);
    }

  private:
    int m_fd = -1;
};

}  // namespace simtest
