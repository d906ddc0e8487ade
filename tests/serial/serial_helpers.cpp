#include "serial_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace serialtest {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    m_slavePath = ptsname(m_master);
    m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (m_slave >= 0) close(m_slave);
}

void PtyPair::CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

void PtyPair::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write to pseudo-terminal failed");
        } else {
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

std::string PtyPair::Read(std::size_t count, int timeoutMs) {
    std::string out;
    const long long deadline = NowMs() + timeoutMs;
    while (out.size() < count) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

int TraceLog::BytesRead() const {
    int total = 0;
    for (const std::string& t : texts) {
        const auto pos = t.find(" read  len=");
        if (t.rfind("COM:", 0) == 0 && pos != std::string::npos) {
            total += std::atoi(t.c_str() + pos + 11);
        }
    }
    return total;
}

std::string TraceLog::Joined() const {
    std::string all;
    for (const std::string& t : texts) all += t;
    return all;
}

std::string FreshFolder(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(FU_TEST_TMP) / "serial" / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.string() + "/";
}

}  // namespace serialtest
