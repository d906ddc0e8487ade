#include "tools/traceview/TraceServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TraceTransport.h"

namespace {

class CSocketClient : public ITraceClient {
  public:
    explicit CSocketClient(int fd) : m_fd(fd) {}
    ~CSocketClient() override { close(m_fd); }
    std::size_t Read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

  private:
    int m_fd;
};

class CSocketServer : public ITraceServer {
  public:
    ~CSocketServer() override {
        if (m_fd < 0) return;
        close(m_fd);
        unlink(m_path.c_str());
    }

    bool Listen(std::string& error) override {
        m_path = platform::TraceEndpoint();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof(addr.sun_path)) {
            error = "the socket path is too long: " + m_path;
            return false;
        }
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
        const auto* address = reinterpret_cast<const sockaddr*>(&addr);

        // A socket left by a viewer that ended without cleaning up is taken
        // over; one that still answers belongs to a running viewer.
        struct stat st {};
        if (lstat(m_path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                error = m_path + " exists and is not a socket";
                return false;
            }
            const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool answered = probe >= 0 && connect(probe, address, sizeof addr) == 0;
            if (probe >= 0) close(probe);
            if (answered) {
                error = "another trace viewer already serves " + m_path;
                return false;
            }
            unlink(m_path.c_str());
        }
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || bind(m_fd, address, sizeof addr) != 0 || listen(m_fd, 16) != 0) {
            error = m_path + ": " + std::strerror(errno);
            if (m_fd >= 0) close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

    std::unique_ptr<ITraceClient> Accept() override {
        for (;;) {
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return std::make_unique<CSocketClient>(fd);
            if (errno != EINTR && errno != ECONNABORTED) return nullptr;
        }
    }

  private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

std::unique_ptr<ITraceServer> MakeTraceServer() { return std::make_unique<CSocketServer>(); }
