#include "Line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace plcsim {

void SleepMs(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Line::Line(int fd, const Options& options, std::mt19937& rng)
    : m_fd(fd), m_options(options), m_rng(rng), m_baud(options.baud) {}

void Line::SetBaud(int baud) {
    if (m_options.baud > 0) m_baud = baud;
}

namespace {

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void SleepUntilNs(long long ns) {
    const timespec until{static_cast<time_t>(ns / 1000000000LL),
                         static_cast<long>(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

long long Line::ByteTimeNs() const {
    return m_baud > 0 ? 10 * 1000000000LL / m_baud : 0;  // start, 8 data bits, stop
}

void Line::Log(const char* direction, const std::uint8_t* data, std::size_t len) const {
    if (!m_options.verbose) return;
    std::string text;
    for (std::size_t i = 0; i < len; ++i) {
        char item[8];
        if (data[i] >= 0x20 && data[i] < 0x7F) {
            std::snprintf(item, sizeof item, "%c", data[i]);
        } else {
            std::snprintf(item, sizeof item, "<%02X>", data[i]);
        }
        text += item;
    }
    std::fprintf(stderr, "plcsim %s %s\n", direction, text.c_str());
}

void Line::WritePiece(const char* data, std::size_t len) {
    // Paced, the bytes go out in slices of about a millisecond of line time
    // (or --uart-bytes at a time) so that the reader sees them arrive at the
    // line rate.
    const std::size_t slice =
        m_baud <= 0 ? len
        : m_options.uartBytes > 0
            ? static_cast<std::size_t>(m_options.uartBytes)
            : std::max<std::size_t>(1, static_cast<std::size_t>(m_baud) / 10000);
    std::size_t done = 0;
    while (done < len) {
        // A slice goes out when the sending direction is free; receiving
        // goes on meanwhile (the line is full duplex, like the echo of a
        // real part that sends while it still receives).
        // The times are absolute points, so that oversleeping one pause is
        // made up by the next instead of adding up; the first byte of an echo
        // may go out one byte time after the first byte received.
        const long long begin = std::max(m_outFreeNs, m_inStartNs + ByteTimeNs());
        if (m_baud > 0) SleepUntilNs(begin);
        // Bytes whose time has already passed (an echo of input read as one
        // chunk) go out in one write: a slice each would hand them on late.
        std::size_t due = slice;
        if (m_baud > 0 && NowNs() > begin)
            due = std::max(due, static_cast<std::size_t>((NowNs() - begin) / ByteTimeNs()));
        const std::size_t want = std::min(due, len - done);
        ToHost(data + done, want, begin + ByteTimeNs());
        done += want;
        m_outFreeNs = begin + static_cast<long long>(want) * ByteTimeNs();
    }
}

void Line::WriteNow(const char* data, std::size_t len) {
    std::size_t done = 0;
    int stalls = 0;
    while (done < len) {
        const ssize_t n = write(m_fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        // Nobody reads: give up after a while rather than hang.
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 100) == 0 && ++stalls > 50) return;
    }
}

// A USB serial adapter sends what it received from the line in packets: a
// full one (62 bytes) at once, a partial one when its latency timer, started
// by the packet's first byte, runs out.
void Line::ToHost(const char* data, std::size_t len, long long firstArrivalNs) {
    if (m_options.usbLatencyMs <= 0) {
        WriteNow(data, len);
        return;
    }
    constexpr std::size_t kPacket = 62;
    const long long timerNs = static_cast<long long>(m_options.usbLatencyMs) * 1000000LL;
    for (std::size_t i = 0; i < len; ++i) {
        const long long arrival =
            std::max(firstArrivalNs + static_cast<long long>(i) * ByteTimeNs(), NowNs());
        if (!m_held.empty() && arrival >= m_heldDueNs) {
            SleepUntilNs(m_heldDueNs);
            WriteNow(m_held.data(), m_held.size());
            m_held.clear();
        }
        if (m_held.empty()) m_heldDueNs = arrival + timerNs;
        m_held += data[i];
        if (m_held.size() == kPacket) {
            SleepUntilNs(arrival);
            WriteNow(m_held.data(), m_held.size());
            m_held.clear();
        }
    }
}

long long Line::NsUntilFlush() const {
    if (m_held.empty()) return -1;
    return std::max(0LL, m_heldDueNs - NowNs());
}

void Line::FlushDue() {
    if (m_held.empty() || NowNs() < m_heldDueNs) return;
    WriteNow(m_held.data(), m_held.size());
    m_held.clear();
}

void Line::Babble() {
    std::uniform_int_distribution<int> anyByte(0, 255);
    char chunk[64];
    for (char& c : chunk) c = static_cast<char>(anyByte(m_rng));
    // One try, its result not needed: a reader that falls behind loses
    // bytes rather than stalling the simulator.
    (void)!write(m_fd, chunk, sizeof chunk);
}

std::string Line::Shape(const std::string& bytes) {
    std::string shaped;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (const char c : bytes) {
        if (m_options.pullCableAfter > 0 && m_bytesSent >= m_options.pullCableAfter) {
            if (!m_cablePulled && m_options.verbose) std::fprintf(stderr, "plcsim: cable pulled\n");
            m_cablePulled = true;
            break;
        }
        ++m_bytesSent;
        if (m_options.noiseRate > 0 && chance(m_rng) < m_options.noiseRate) {
            shaped += static_cast<char>(anyByte(m_rng));
        }
        if (m_options.flipRate > 0 && chance(m_rng) < m_options.flipRate) {
            // Another byte: never the one that was sent.
            shaped += static_cast<char>(c ^ std::uniform_int_distribution<int>(1, 255)(m_rng));
        } else {
            shaped += c;
        }
    }
    return shaped;
}

void Line::Send(const std::string& original) {
    if (original.empty() || m_cablePulled) return;
    const std::string bytes = Shape(original);
    if (bytes.empty()) return;
    if (!m_lastWasOutput) SleepMs(m_options.latencyMs);
    m_lastWasOutput = true;
    Log("->", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t piece = bytes.size() - pos;
        if (m_options.split == SplitMode::EveryByte) {
            piece = 1;
        } else if (m_options.split == SplitMode::Random) {
            std::uniform_int_distribution<std::size_t> cut(1, std::max<std::size_t>(1, piece));
            piece = cut(m_rng);
        }
        WritePiece(bytes.data() + pos, piece);
        pos += piece;
        if (pos < bytes.size() && m_options.split != SplitMode::None) {
            SleepMs(m_options.splitPauseMs);
        }
    }
}

int Line::Receive(std::uint8_t* buffer, int size, int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r <= 0) return r < 0 && errno != EINTR ? -1 : 0;
    const ssize_t n = read(m_fd, buffer, static_cast<std::size_t>(size));
    if (n < 0) return errno == EAGAIN || errno == EINTR || errno == EIO ? 0 : -1;
    if (n == 0 || m_cablePulled || Babbling()) return 0;
    if (m_lastWasOutput) SleepMs(m_options.latencyMs);
    m_lastWasOutput = false;
    if (m_baud > 0) {
        // The bytes cannot have come faster than the line carries them.
        m_inStartNs = std::max(m_inFreeNs, NowNs());
        m_inFreeNs = m_inStartNs + static_cast<long long>(n) * ByteTimeNs();
        SleepUntilNs(m_inFreeNs);
    }
    Log("<-", buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

}  // namespace plcsim

namespace plcsim {

int Line::ReceiveNow(std::uint8_t* buffer, int size, long long* firstArrivalNs) {
    const ssize_t n = read(m_fd, buffer, static_cast<std::size_t>(size));
    if (n < 0) return errno == EAGAIN || errno == EINTR || errno == EIO ? 0 : -1;
    if (n == 0 || m_cablePulled || Babbling()) return 0;
    m_lastWasOutput = false;
    const long long now = NowNs();
    m_inStartNs = m_baud > 0 ? std::max(m_inFreeNs, now) : now;
    m_inFreeNs = m_inStartNs + static_cast<long long>(n) * ByteTimeNs();
    *firstArrivalNs = m_inStartNs + ByteTimeNs();
    Log("<-", buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

int Line::HostBaud() const {
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) return 0;
    static const struct {
        speed_t code;
        int baud;
    } kRates[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                  {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                  {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    const speed_t speed = cfgetospeed(&tio);
    for (const auto& rate : kRates) {
        if (rate.code == speed) return rate.baud;
    }
    return 0;
}

}  // namespace plcsim
