// The POSIX socket calls under TcpSocket (platform/SocketCalls.h).
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SocketCalls.h"

namespace platform::socket_calls {

bool Start(std::string* /*error*/) { return true; }

std::string ErrorText(int code) { return std::strerror(code); }

std::string ResolveErrorText(int code) { return gai_strerror(code); }

int LastError() { return errno; }

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS; }

bool Interrupted() { return errno == EINTR; }

Socket OpenNonBlocking(const addrinfo* a, std::string* error) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        *error = ErrorText(errno);
        return kInvalid;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void TuneConnected(Socket s) {
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A server that sends with Nagle's algorithm (ser2net's default) holds the
// rest of an answer until its last segment is acknowledged; a delayed
// acknowledgement from here would hold every such answer up to 40 ms. Linux
// falls back to delayed acknowledgements after a while, so this is renewed
// after each read.
void AfterRead(Socket s) {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)s;
#endif
}

int ConnectError(Socket s) {
    int soError = 0;
    socklen_t size = sizeof soError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) return errno;
    return soError;
}

void Close(Socket s) { close(s); }

int WaitUntil(Socket s, bool write, Clock::time_point deadline) {
    for (;;) {
        pollfd p{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        const int n = poll(&p, 1, MsLeft(deadline));
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int SendSome(Socket s, const std::uint8_t* data, int len) {
    return static_cast<int>(send(s, data, static_cast<std::size_t>(len), MSG_NOSIGNAL));
}

int ReceiveSome(Socket s, std::uint8_t* buffer, int capacity) {
    return static_cast<int>(recv(s, buffer, static_cast<std::size_t>(capacity), 0));
}

}  // namespace platform::socket_calls
