#include "support/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/Scratch.h"

namespace testsupport {

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write to pseudo-terminal failed");
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

void ReadUntil(int fd, std::string* out, long long deadline, const std::function<bool()>& done) {
    while (!done()) {
        const long long left = deadline - NowMs();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return;  // the other end is gone
        }
    }
}

std::string ReadFor(int fd, std::size_t count, int timeoutMs) {
    std::string out;
    ReadUntil(fd, &out, NowMs() + timeoutMs, [&] { return out.size() >= count; });
    return out;
}

namespace {

void MakeRaw(int fd) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    m_slavePath = ptsname(m_master);
    m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
    MakeRaw(m_slave);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (m_slave >= 0) close(m_slave);
}

std::string PtyPair::ReadAll() {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

speed_t PtyPair::SlaveSpeed() const {
    termios t{};
    if (m_slave < 0 || tcgetattr(m_slave, &t) != 0) return 0;
    return cfgetospeed(&t);
}

void PtyPair::CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

Terminal::Terminal(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error("cannot open " + path);
    MakeRaw(m_fd);
}

Terminal::~Terminal() {
    if (m_fd >= 0) close(m_fd);
}

std::string Terminal::ReadQuiet(int quietMs) {
    std::string out;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) return out;
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int Terminal::CountReads(std::size_t count, std::string* bytes, int timeoutMs) {
    int reads = 0;
    const long long deadline = NowMs() + timeoutMs;
    while (bytes->size() < count && NowMs() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, static_cast<std::size_t>(n));
            ++reads;
        }
    }
    return reads;
}

}  // namespace testsupport
