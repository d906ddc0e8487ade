#pragma once
// Test helpers for the serial link: a real pseudo-terminal whose master end
// the test plays (tests/support), and a trace transport that records what
// the ports trace.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PortAddress.h"
#include "platform/TraceTransport.h"
#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "support/Terminal.h"

namespace serialtest {

using testsupport::PtyPair;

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

// The device at `path`, opened as port number `number` (it names the port in
// the trace).
inline platform::PortAddress DeviceAt(const std::string& path, int number) {
    return platform::ResolvePort(number, path, "");
}

// plcsim as a separate process; stopped (SIGTERM) on destruction.
using Simulator = testsupport::SimProcess;
using testsupport::NowMs;
using testsupport::Scratch;

}  // namespace serialtest
