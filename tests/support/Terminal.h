#pragma once
// Pseudo-terminals for tests: a pair whose master end the test plays (the
// updater's port opens the slave), and a raw serial client on a terminal
// path (plcsim's).
#include <termios.h>

#include <functional>
#include <string>

namespace testsupport {

// Writes every byte, waiting while the terminal is full.
void WriteAll(int fd, const std::string& bytes);
// Reads from fd (a terminal, pipe or socket) into *out until done() holds,
// the other end is gone or the deadline (NowMs) passes.
void ReadUntil(int fd, std::string* out, long long deadline, const std::function<bool()>& done);
// Reads until `count` bytes came or timeoutMs passed.
std::string ReadFor(int fd, std::size_t count, int timeoutMs);

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }
    int HeldSlave() const { return m_slave; }
    void Write(const std::string& bytes) { WriteAll(m_master, bytes); }
    std::string Read(std::size_t count, int timeoutMs = 3000) {
        return ReadFor(m_master, count, timeoutMs);
    }
    // What the updater's port has sent so far, without waiting.
    std::string ReadAll();
    // The line speed the updater's port set on the terminal.
    speed_t SlaveSpeed() const;
    void CloseMaster();

  private:
    int m_master = -1;
    int m_slave = -1;  // held open by the test: the line settings stay readable
    std::string m_slavePath;
};

class Terminal {
  public:
    explicit Terminal(const std::string& path);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    void Write(const std::string& bytes) { WriteAll(m_fd, bytes); }
    std::string Read(std::size_t count, int timeoutMs = 3000) {
        return ReadFor(m_fd, count, timeoutMs);
    }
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

}  // namespace testsupport
