#pragma once
// The trace channel: plain text lines for an outside trace viewer. The
// updater is a client; when no viewer listens, tracing costs nothing and
// fails silently. Texts are raw bytes (the Chinese texts are GBK).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class ITraceTransport;
}

class CTraceChannel {
  public:
    // Uses the platform's transport (named pipe or Unix-domain socket
    // "finchTest") unless a transport is given (tests).
    CTraceChannel();
    explicit CTraceChannel(std::unique_ptr<platform::ITraceTransport> transport);
    ~CTraceChannel();
    CTraceChannel(const CTraceChannel&) = delete;
    CTraceChannel& operator=(const CTraceChannel&) = delete;

    // 1 when connected, -1 when not. The channel name is not used.
    int OpenTrace(const char* channelName);
    // Writes the text without its terminating zero, in one write.
    void Trace(const char* text);
    // "<label>: " then "%02X " per byte, then "\r\n"; label null -> "未知数据".
    void TraceHex(const char* label, const std::uint8_t* data, int count);
    void CloseTrace();
    bool IsOpen() const;
    // Every text written from now on also goes to `echo`, viewer or not
    // (flashupdate-cli --verbose). Set before the workers start.
    void SetEcho(std::function<void(const char* text, std::size_t length)> echo);

  private:
    std::unique_ptr<platform::ITraceTransport> m_transport;
    bool m_open = false;
    std::function<void(const char*, std::size_t)> m_echo;
};
