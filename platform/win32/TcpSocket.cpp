// The Winsock calls under TcpSocket (platform/SocketCalls.h).
#include "platform/SocketCalls.h"
// After winsock2.h: the acknowledgement frequency control.
#include <mstcpip.h>

#include <cstdio>

namespace platform::socket_calls {

// Winsock is started once for the process and left running to its end.
bool Start(std::string* error) {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) *error = "Winsock did not start";
    return started;
}

std::string ErrorText(int code) {
    char text[256] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr) == 0)
        std::snprintf(text, sizeof text, "socket error %d", code);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string ResolveErrorText(int code) { return ErrorText(code); }

int LastError() { return WSAGetLastError(); }

bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool Interrupted() { return false; }

Socket OpenNonBlocking(const addrinfo* a, std::string* error) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = ErrorText(WSAGetLastError());
        return kInvalid;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

void TuneConnected(Socket s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Every segment acknowledged at once: a server that sends with Nagle's
    // algorithm (ser2net's default) holds the rest of an answer until its
    // last segment is acknowledged, up to the delayed-acknowledgement time
    // (Windows 10 and later; older systems refuse it and keep their default).
    TCP_ACK_FREQUENCY_PARAMETERS every{1};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr,
             nullptr);
}

// The acknowledgement frequency set at connect lasts.
void AfterRead(Socket /*s*/) {}

int ConnectError(Socket s) {
    int soError = 0;
    int size = sizeof soError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
    return soError;
}

void Close(Socket s) { closesocket(s); }

int WaitUntil(Socket s, bool write, Clock::time_point deadline) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const int ms = MsLeft(deadline);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    // A failed connection counts as readable: the read says what happened.
    if (n == SOCKET_ERROR) return write ? -1 : 1;
    if (n == 0) return 0;
    if (FD_ISSET(s, &failed) && !FD_ISSET(s, &ready)) return write ? -1 : 1;
    return 1;
}

int SendSome(Socket s, const std::uint8_t* data, int len) {
    return send(s, reinterpret_cast<const char*>(data), len, 0);
}

int ReceiveSome(Socket s, std::uint8_t* buffer, int capacity) {
    return recv(s, reinterpret_cast<char*>(buffer), capacity, 0);
}

}  // namespace platform::socket_calls
