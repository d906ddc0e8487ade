#include "platform/TcpSocket.h"

// winsock2.h before windows.h (which would bring the old winsock.h).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h: the acknowledgement frequency control.
#include <mstcpip.h>

#include <chrono>
#include <cstdio>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Winsock is started once for the process and left running to its end.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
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

// Waits until the socket is ready for writing (write) or reading: 1 ready,
// 0 time-out, -1 error.
int SelectUntil(SOCKET s, bool write, Clock::time_point deadline) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const int ms = MsLeft(deadline);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;
    return FD_ISSET(s, &failed) && !FD_ISSET(s, &ready) ? -1 : 1;
}

SOCKET ConnectOne(const addrinfo* a, Clock::time_point deadline, std::string* error) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = ErrorText(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *error = ErrorText(WSAGetLastError());
            closesocket(s);
            return INVALID_SOCKET;
        }
        const int ready = SelectUntil(s, true, deadline);
        int soError = 0;
        int size = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
        if (ready <= 0 || soError != 0) {
            *error = ready == 0 ? "no answer (time-out)" : ErrorText(soError);
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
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
    return s;
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::Connect(const std::string& host, int port, int timeoutMs, std::string* error) {
    Close();
    if (!StartWinsock()) {
        *error = "Winsock did not start";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        *error = ErrorText(rc);
        return false;
    }
    for (const addrinfo* a = list; a != nullptr && MsLeft(deadline) > 0; a = a->ai_next) {
        const SOCKET s = ConnectOne(a, deadline, error);
        if (s != INVALID_SOCKET) {
            m_handle = static_cast<std::uintptr_t>(s);
            break;
        }
    }
    freeaddrinfo(list);
    if (!IsOpen() && error->empty()) *error = "no answer (time-out)";
    return IsOpen();
}

void TcpSocket::Close() {
    if (!IsOpen()) return;
    closesocket(static_cast<SOCKET>(m_handle));
    m_handle = kNone;
}

bool TcpSocket::SendAll(const std::uint8_t* data, int len, int timeoutMs, std::string* error) {
    if (!IsOpen()) {
        *error = "not connected";
        return false;
    }
    const SOCKET s = static_cast<SOCKET>(m_handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < len) {
        const int n = send(s, reinterpret_cast<const char*>(data + sent), len - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *error = ErrorText(WSAGetLastError());
            return false;
        }
        if (SelectUntil(s, true, deadline) <= 0) {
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
    const int n = recv(static_cast<SOCKET>(m_handle), reinterpret_cast<char*>(buffer), capacity, 0);
    if (n > 0) return n;
    if (n == 0) {
        *error = "the server closed the connection";
        return -1;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    *error = ErrorText(WSAGetLastError());
    return -1;
}

int TcpSocket::WaitReadable(int timeoutMs) {
    if (!IsOpen()) return -1;
    // A closed or failed connection counts as readable: the read says which.
    const int ready = SelectUntil(static_cast<SOCKET>(m_handle), false,
                                  Clock::now() + std::chrono::milliseconds(timeoutMs));
    return ready < 0 ? 1 : ready;
}

}  // namespace platform
