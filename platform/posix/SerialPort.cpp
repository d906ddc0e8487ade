#include "platform/SerialPort.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/SerialTermios.h"

namespace platform {

namespace sp = serial_posix;

namespace {
// The product's port time-outs: 5 ms between bytes, 1 ms per byte asked for
// plus 1 ms in total for a read, and the same for a write.
constexpr int kIntervalMs = 5;
constexpr int kPerByteMs = 1;
constexpr int kConstantMs = 1;
}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, int baud) {
    Close();
    const int fd = sp::OpenExclusive(path);
    if (fd < 0) return false;
    tcflush(fd, TCIOFLUSH);
    if (!sp::ConfigureLine(fd, baud, 8, 'N', 1)) {
        sp::CloseExclusive(fd);
        return false;
    }
    m_fd = fd;
    SetDtr(true);
    SetRts(true);
    return true;
}

void SerialPort::Close() {
    if (m_fd >= 0) sp::CloseExclusive(m_fd);
    m_fd = -1;
}

bool SerialPort::SetDtr(bool on) { return m_fd >= 0 && sp::SetModemLine(m_fd, TIOCM_DTR, on); }

bool SerialPort::SetRts(bool on) { return m_fd >= 0 && sp::SetModemLine(m_fd, TIOCM_RTS, on); }

int SerialPort::Read(std::uint8_t* buffer, int count) {
    if (m_fd < 0 || buffer == nullptr || count <= 0) return -1;
    const long long deadline =
        sp::NowMs() + kConstantMs + static_cast<long long>(kPerByteMs) * count;
    int got = 0;
    while (got < count) {
        const long long now = sp::NowMs();
        long long wait = deadline - now;
        if (got > 0) wait = std::min<long long>(wait, kIntervalMs);
        if (wait <= 0) break;
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(wait));
        if (r < 0) {
            if (errno == EINTR) continue;
            return got > 0 ? got : -1;
        }
        if (r == 0) break;
        if ((p.revents & POLLIN) == 0) return got > 0 ? got : -1;  // hung up or gone
        const ssize_t n = read(m_fd, buffer + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            return got > 0 ? got : -1;
        } else if (errno != EAGAIN && errno != EINTR) {
            return got > 0 ? got : -1;
        }
    }
    return got;
}

bool SerialPort::Write(const std::uint8_t* data, int len) {
    if (m_fd < 0 || data == nullptr || len < 0) return false;
    return sp::WriteAll(m_fd, data, len, kConstantMs + kPerByteMs * len) == len;
}

int SerialPort::WaitInput(int timeoutMs) { return sp::WaitReadable(m_fd, timeoutMs); }

}  // namespace platform
