#include "platform/TraceTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// How long a busy viewer may keep us waiting: at connect (its backlog is
// full) and at a write (it stopped reading). The pipe's wait is 5000 ms too.
constexpr int kWaitMs = 5000;

// The viewer that serves the socket runs as this user (its credentials when
// it listened, as the kernel keeps them): another user's listener on the
// socket's name never gets the trace, the firmware's data lines included.
bool ServedByThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

class CSocketTraceTransport : public ITraceTransport {
  public:
    ~CSocketTraceTransport() override { Close(); }

    bool Connect() override {
        Close();
        const std::string path = TraceEndpoint();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) return false;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        // Non-blocking connect: no listener fails at once (ENOENT or
        // ECONNREFUSED); a viewer whose backlog is full (EAGAIN) is tried
        // again for at most kWaitMs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) break;
            if (errno == EINTR) continue;
            if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int err = 0;
                socklen_t len = sizeof(err);
                if (poll(&p, 1, kWaitMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                    break;
                }
            }
            ::close(fd);
            return false;
        }
        if (!ServedByThisUser(fd)) {
            ::close(fd);
            return false;
        }
        // Writes are synchronous again, but a viewer that stops reading can
        // hold a write for at most kWaitMs.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
        timeval tv{kWaitMs / 1000, (kWaitMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        m_fd.store(fd);
        return true;
    }

    bool Write(const char* data, std::size_t length) override {
        const int fd = m_fd.load();
        if (fd < 0 || data == nullptr) return false;
        std::size_t done = 0;
        while (done < length) {
            // MSG_NOSIGNAL: a viewer that went away gives EPIPE, not SIGPIPE.
            const ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Broken or stuck viewer: stop tracing instead of waiting at
                // every later line.
                Close();
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void Close() override {
        const int fd = m_fd.exchange(-1);
        if (fd >= 0) ::close(fd);
    }

  private:
    // Atomic because the dialog's thread and the link worker both trace.
    std::atomic<int> m_fd{-1};
};

}  // namespace

std::unique_ptr<ITraceTransport> MakeTraceTransport() {
    return std::make_unique<CSocketTraceTransport>();
}

std::string TraceEndpoint() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path + "finchTest";
}

}  // namespace platform
