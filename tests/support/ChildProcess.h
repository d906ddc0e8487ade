#pragma once
// The one way tests start programs: plcsim on its pseudo-terminal, the
// updater's front ends, tools and the X helpers.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A user other than the test's own ("nobody"), for a process that must be
// someone else's: another user's quil.exe, lock file or trace listener.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};
// Only root may start a process as another user: empty for anyone else.
std::optional<OtherUser> OtherUserForTests();

struct SpawnOptions {
    int stdoutFd = -1;  // -1: inherited
    int stderrFd = -1;
    std::map<std::string, std::string> env;  // added to (or replacing) the test's own
    bool ownProcessGroup = false;            // a terminal's signals do not reach it twice
    std::optional<OtherUser> asUser;         // run as this user (the test runs as root)
};
// Starts argv[0] (searched on PATH when it has no '/') with standard input
// from /dev/null. -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Waits up to timeoutMs for the end; true when it ended, with its wait status.
bool WaitPid(pid_t pid, int timeoutMs, int* status);
// Waits up to timeoutMs (then SIGKILL): the exit code, or -1 when killed.
int WaitExit(pid_t pid, int timeoutMs);

std::string Bin(const std::string& program);  // the built program's path

// plcsim as a child process on its own pseudo-terminal.
class SimProcess {
  public:
    // Starts plcsim with the arguments; stderr goes to stderrFile when given.
    // Waits for the terminal path on its first output line.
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

// A program whose standard output and error are read through one pipe.
class Process {
  public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();  // SIGKILL and reap when still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads output until a line containing `text` arrives (true), or the
    // process ends or `limit` passes (false). Everything read is kept.
    bool WaitFor(const std::string& text, std::chrono::seconds limit);
    // Waits for the exit (SIGKILL after `limit`) and returns its status:
    // the exit code, or 128 + signal.
    int Wait(std::chrono::seconds limit);
    void Signal(int signal);
    const std::string& Output() const { return m_output; }
    pid_t Pid() const { return m_pid; }

  private:
    bool ReadSome(int timeoutMs);
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = -1;
    std::string m_output;
};

struct RunResult {
    int status = -1;     // exit code, or -1 when killed or timed out
    std::string output;  // stdout and stderr together
};
// Runs a program to its end (killed after timeoutMs); the options' output
// descriptors are replaced by the pipe that collects its output.
RunResult Run(const std::vector<std::string>& argv, int timeoutMs,
              const SpawnOptions& options = {});
// Runs a shell command line to its end, the same way.
RunResult RunShell(const std::string& command, int timeoutMs = 300000);

}  // namespace testsupport
