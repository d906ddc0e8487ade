#pragma once
// A TCP connection to a serial device server, for the network ports: a
// connect with a time-out, writes with a time-out, reads that never wait, and
// a wait for received bytes. Small writes go out at once (no Nagle delay):
// the link sends short commands and waits for their replies.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The numeric addresses `host` resolves to for a TCP connection to `port`,
// in the order a connection tries them, without repeats; the loopback's
// IPv6 form and IPv4-mapped addresses are given in IPv4 form, so every
// spelling of one server port gives the same addresses. Empty when the name
// does not resolve.
std::vector<std::string> ResolveTcpAddresses(const std::string& host, int port);

class TcpSocket {
  public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` and connects to `port` within timeoutMs; false with the
    // reason in *error when no address answered in time.
    bool Connect(const std::string& host, int port, int timeoutMs, std::string* error);
    void Close();
    bool IsOpen() const { return m_handle != kNone; }

    // Sends every byte, waiting at most timeoutMs for the peer to take them;
    // false with the reason in *error on a failure or a time-out.
    bool SendAll(const std::uint8_t* data, int len, int timeoutMs, std::string* error);
    // Reads what has arrived without waiting: bytes read, 0 when none, -1
    // when the peer closed the connection or it failed (reason in *error).
    int ReadAvailable(std::uint8_t* buffer, int capacity, std::string* error);
    // Waits at most timeoutMs for received bytes (or the connection's end):
    // 1 when a read would not wait, 0 when nothing came, -1 when not open.
    int WaitReadable(int timeoutMs);

  private:
    static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
    std::uintptr_t m_handle = kNone;  // the socket descriptor or handle
};

}  // namespace platform
