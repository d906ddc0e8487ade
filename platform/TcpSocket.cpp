#include "platform/TcpSocket.h"

#include <algorithm>

#include "platform/SocketCalls.h"

namespace platform {

namespace sc = socket_calls;

namespace socket_calls {

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace socket_calls

namespace {

constexpr char kTimeOut[] = "no answer (time-out)";

sc::Socket SocketOf(std::uintptr_t handle) { return static_cast<sc::Socket>(handle); }

// One connect attempt to one resolved address, non-blocking with a deadline.
sc::Socket ConnectOne(const addrinfo* a, sc::Clock::time_point deadline, std::string* error) {
    const sc::Socket s = sc::OpenNonBlocking(a, error);
    if (s == sc::kInvalid) return sc::kInvalid;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        if (!sc::WouldBlock()) {
            *error = sc::ErrorText(sc::LastError());
            sc::Close(s);
            return sc::kInvalid;
        }
        const int ready = sc::WaitUntil(s, true, deadline);
        const int failure = ready > 0 ? sc::ConnectError(s) : sc::LastError();
        if (ready <= 0 || failure != 0) {
            *error = ready == 0 ? kTimeOut : sc::ErrorText(failure);
            sc::Close(s);
            return sc::kInvalid;
        }
    }
    sc::TuneConnected(s);
    return s;
}

// The address as text, IPv6's loopback and IPv4-mapped forms as IPv4.
std::string NumericAddress(const addrinfo* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        const std::uint8_t* b = v6->sin6_addr.s6_addr;
        static const std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::equal(b, b + 16, kLoopback)) return "127.0.0.1";
        if (std::equal(b, b + 12, kMapped))
            return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
                   std::to_string(b[14]) + "." + std::to_string(b[15]);
    }
    if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

}  // namespace

std::vector<std::string> ResolveTcpAddresses(const std::string& host, int port) {
    std::vector<std::string> addresses;
    std::string error;
    if (!sc::Start(&error)) return addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return addresses;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const std::string text = NumericAddress(a);
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    freeaddrinfo(list);
    return addresses;
}

TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::Connect(const std::string& host, int port, int timeoutMs, std::string* error) {
    Close();
    if (!sc::Start(error)) return false;
    const auto deadline = sc::Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        *error = sc::ResolveErrorText(rc);
        return false;
    }
    for (const addrinfo* a = list; a != nullptr && sc::MsLeft(deadline) > 0; a = a->ai_next) {
        const sc::Socket s = ConnectOne(a, deadline, error);
        if (s != sc::kInvalid) {
            m_handle = static_cast<std::uintptr_t>(s);
            break;
        }
    }
    freeaddrinfo(list);
    if (!IsOpen() && error->empty()) *error = kTimeOut;
    return IsOpen();
}

void TcpSocket::Close() {
    if (!IsOpen()) return;
    sc::Close(SocketOf(m_handle));
    m_handle = kNone;
}

bool TcpSocket::SendAll(const std::uint8_t* data, int len, int timeoutMs, std::string* error) {
    if (!IsOpen()) {
        *error = "not connected";
        return false;
    }
    const sc::Socket s = SocketOf(m_handle);
    const auto deadline = sc::Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < len) {
        const int n = sc::SendSome(s, data + sent, len - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && sc::Interrupted()) continue;
        if (n < 0 && !sc::WouldBlock()) {
            *error = sc::ErrorText(sc::LastError());
            return false;
        }
        if (sc::WaitUntil(s, true, deadline) <= 0) {
            *error = "the server takes no more data (time-out)";
            return false;
        }
    }
    return true;
}

int TcpSocket::ReadAvailable(std::uint8_t* buffer, int capacity, std::string* error) {
    if (!IsOpen()) {
        *error = "not connected";
        return -1;
    }
    const sc::Socket s = SocketOf(m_handle);
    for (;;) {
        const int n = sc::ReceiveSome(s, buffer, capacity);
        if (n > 0) {
            sc::AfterRead(s);
            return n;
        }
        if (n == 0) {
            *error = "the server closed the connection";
            return -1;
        }
        if (sc::Interrupted()) continue;
        if (sc::WouldBlock()) return 0;
        *error = sc::ErrorText(sc::LastError());
        return -1;
    }
}

int TcpSocket::WaitReadable(int timeoutMs) {
    if (!IsOpen()) return -1;
    // A closed or failed connection counts as readable: the read says which.
    return sc::WaitUntil(SocketOf(m_handle), false,
                         sc::Clock::now() + std::chrono::milliseconds(timeoutMs));
}

}  // namespace platform
