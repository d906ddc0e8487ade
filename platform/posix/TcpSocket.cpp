#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 time-out, -1 error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MsLeft(deadline));
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// One connect attempt to one resolved address, non-blocking with a deadline.
int ConnectOne(const addrinfo* a, Clock::time_point deadline, std::string* error) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *error = std::strerror(errno);
            close(fd);
            return -1;
        }
        const int ready = PollUntil(fd, POLLOUT, deadline);
        int soError = 0;
        socklen_t size = sizeof soError;
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 ||
            soError != 0) {
            *error = ready == 0 ? "no answer (time-out)" : std::strerror(soError ? soError : errno);
            close(fd);
            return -1;
        }
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A server that sends with Nagle's algorithm (ser2net's default) holds the
// rest of an answer until its last segment is acknowledged; a delayed
// acknowledgement from here would hold every such answer up to 40 ms. Linux
// falls back to delayed acknowledgements after a while, so this is renewed
// after each read.
void AckAtOnce(int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)fd;
#endif
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::Connect(const std::string& host, int port, int timeoutMs, std::string* error) {
    Close();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        *error = gai_strerror(rc);
        return false;
    }
    for (const addrinfo* a = list; a != nullptr && MsLeft(deadline) > 0; a = a->ai_next) {
        const int fd = ConnectOne(a, deadline, error);
        if (fd >= 0) {
            m_handle = static_cast<std::uintptr_t>(fd);
            break;
        }
    }
    freeaddrinfo(list);
    if (!IsOpen() && error->empty()) *error = "no answer (time-out)";
    return IsOpen();
}

void TcpSocket::Close() {
    if (!IsOpen()) return;
    close(static_cast<int>(m_handle));
    m_handle = kNone;
}

bool TcpSocket::SendAll(const std::uint8_t* data, int len, int timeoutMs, std::string* error) {
    if (!IsOpen()) {
        *error = "not connected";
        return false;
    }
    const int fd = static_cast<int>(m_handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < len) {
        const ssize_t n = send(fd, data + sent, static_cast<std::size_t>(len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = std::strerror(errno);
            return false;
        }
        if (PollUntil(fd, POLLOUT, deadline) <= 0) {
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
    for (;;) {
        const ssize_t n =
            recv(static_cast<int>(m_handle), buffer, static_cast<std::size_t>(capacity), 0);
        if (n > 0) {
            AckAtOnce(static_cast<int>(m_handle));
            return static_cast<int>(n);
        }
        if (n == 0) {
            *error = "the server closed the connection";
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        *error = std::strerror(errno);
        return -1;
    }
}

int TcpSocket::WaitReadable(int timeoutMs) {
    if (!IsOpen()) return -1;
    // A closed or failed connection counts as readable: the read says which.
    return PollUntil(static_cast<int>(m_handle), POLLIN,
                     Clock::now() + std::chrono::milliseconds(timeoutMs));
}

}  // namespace platform
