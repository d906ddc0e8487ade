#pragma once
// Test helpers for the serial link: a real pseudo-terminal whose master end
// the test plays, and a trace transport that records what the ports trace.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/TraceTransport.h"

namespace serialtest {

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }
    int HeldSlave() const { return m_slave; }
    void Write(const std::string& bytes);
    // Reads from the master until `count` bytes came or timeoutMs passed.
    std::string Read(std::size_t count, int timeoutMs = 3000);
    void CloseMaster();

  private:
    int m_master = -1;
    int m_slave = -1;  // held open by the test: the line settings stay readable
    std::string m_slavePath;
};

// Keeps every text written to it (shared with the test through a pointer).
struct TraceLog {
    std::vector<std::string> texts;
    // Sum of the lengths of the "read " headers: bytes taken from the port.
    int BytesRead() const;
    std::string Joined() const;
};

class RecordingTransport : public platform::ITraceTransport {
  public:
    explicit RecordingTransport(std::shared_ptr<TraceLog> log) : m_log(std::move(log)) {}
    bool Connect() override { return true; }
    bool Write(const char* data, std::size_t length) override {
        m_log->texts.emplace_back(data, length);
        return true;
    }
    void Close() override {}

  private:
    std::shared_ptr<TraceLog> m_log;
};

// plcsim as a separate process; stopped (SIGTERM) on destruction.
class Simulator {
  public:
    explicit Simulator(const std::vector<std::string>& args);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_path;
};

// A fresh empty folder under the build tree's scratch folder.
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

long long NowMs();

}  // namespace serialtest
