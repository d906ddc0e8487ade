#include "Uart.h"

#include <cmath>
#include <cstdio>

#include "Line.h"

namespace plcsim {

namespace {
constexpr std::size_t kFifo = 16;
constexpr std::uint32_t kDlab = 0x80;
// LSR bits.
constexpr std::uint32_t kRdr = 0x01;
constexpr std::uint32_t kOe = 0x02;
constexpr std::uint32_t kFe = 0x08;
constexpr std::uint32_t kThre = 0x20;
constexpr std::uint32_t kTemt = 0x40;
}  // namespace

Uart::Uart(const Options& options, Line& line, const SystemControl& clocks)
    : m_options(options), m_line(line), m_clocks(clocks) {}

double Uart::Baud() const {
    const double divisor = 256.0 * m_dlm + m_dll;
    const double divAdd = m_fdr & 0xF;
    const double mul = (m_fdr >> 4) & 0xF;
    if (divisor == 0 || mul == 0) return 0;
    const double fraction = divAdd == 0 ? 1.0 : 1.0 + divAdd / mul;
    return m_clocks.Uart0ClockHz() / (16.0 * divisor * fraction);
}

void Uart::SetDivisorFor(int baud) {
    // The divisor and fraction closest to the rate, as autobaud finds it.
    double best = 1e9;
    const double pclk = m_clocks.Uart0ClockHz();
    for (std::uint32_t mul = 1; mul <= 15; ++mul) {
        for (std::uint32_t add = 0; add < mul; ++add) {
            const double fraction = 1.0 + static_cast<double>(add) / mul;
            const long dl = std::lround(pclk / (16.0 * baud * fraction));
            if (dl < 1 || dl > 0xFFFF) continue;
            const double error = std::fabs(pclk / (16.0 * dl * fraction) - baud);
            if (error < best) {
                best = error;
                m_dll = static_cast<std::uint32_t>(dl) & 0xFF;
                m_dlm = static_cast<std::uint32_t>(dl) >> 8;
                m_fdr = add | (mul << 4);
            }
        }
    }
}

long long Uart::CharNs() const {
    const double baud = Baud();
    return baud > 0 ? static_cast<long long>(10e9 / baud) : 1000000000LL;
}

bool Uart::RatesMatch(int hostBaud) const {
    if (hostBaud <= 0) return true;  // a line whose rate nobody set: taken as matching
    const double baud = Baud();
    if (m_options.maxLineBaud > 0 &&
        (baud > m_options.maxLineBaud * 1.03 || hostBaud > m_options.maxLineBaud)) {
        return false;  // a cable or adapter that cannot carry the rate
    }
    return std::fabs(baud - hostBaud) <= 0.025 * hostBaud;
}

void Uart::Arrive(const std::uint8_t* data, int n, long long firstNs, int hostBaud) {
    const bool match = RatesMatch(hostBaud);
    const long long charNs = hostBaud > 0 ? 10000000000LL / hostBaud : 0;
    for (int i = 0; i < n; ++i) {
        ++m_received;
        std::uint8_t byte = data[i];
        if (!match) byte = static_cast<std::uint8_t>(byte ^ 0xA5 ^ (i * 29));  // sampled wrong
        if (m_options.codeRxFlipAt > 0 && m_received == m_options.codeRxFlipAt) byte ^= 0x10;
        if (m_options.codeRxLoseAt > 0 && m_received >= m_options.codeRxLoseAt &&
            m_received < m_options.codeRxLoseAt + m_options.codeRxLoseCount) {
            continue;  // lost on the line
        }
        m_arriving.push_back({firstNs + i * charNs, byte});
        if (!match) m_framingError = true;
    }
}

void Uart::Receive(long long untilNs, bool canOverrun) {
    while (!m_arriving.empty() && m_arriving.front().atNs <= untilNs) {
        if (m_rxFifo.size() < kFifo) {
            m_rxFifo.push_back(m_arriving.front().byte);
        } else if (canOverrun) {
            m_overrun = true;  // the code did not read in time: the byte is lost
        } else {
            break;  // the code reads it as soon as there is room
        }
        m_arriving.pop_front();
    }
}

void Uart::Busy(long long fromNs, long long untilNs) {
    Receive(fromNs, false);
    Receive(untilNs, true);
}

void Uart::Advance(long long nowNs) {
    Receive(nowNs, false);
    while (!m_txFifo.empty() && m_txNextOutNs <= nowNs) {
        m_sent += static_cast<char>(m_txFifo.front());
        m_txFifo.pop_front();
        ++m_transmitted;
        long long next = m_txNextOutNs + CharNs();
        if (m_options.codeTxStallAt > 0 && m_transmitted == m_options.codeTxStallAt) {
            next += static_cast<long long>(m_options.codeTxStallMs) * 1000000LL;  // a stalled UART
        }
        m_txNextOutNs = next;
    }
}

long long Uart::NextEventNs() const {
    long long next = -1;
    if (!m_arriving.empty()) next = m_arriving.front().atNs;
    if (!m_txFifo.empty() && (next < 0 || m_txNextOutNs < next)) next = m_txNextOutNs;
    return next;
}

void Uart::Flush(int hostBaud) {
    if (m_sent.empty()) return;
    if (!RatesMatch(hostBaud)) {
        for (std::size_t i = 0; i < m_sent.size(); ++i) m_sent[i] ^= static_cast<char>(0x5A + i);
    }
    m_line.Send(m_sent);
    m_sent.clear();
}

std::uint32_t Uart::Read(std::uint32_t offset, long long nowNs) {
    Advance(nowNs);
    const bool dlab = (m_lcr & kDlab) != 0;
    switch (offset) {
        case kRbrThr:
            if (dlab) return m_dll;
            m_emptyPolls = 0;
            if (m_rxFifo.empty()) return 0;
            {
                const std::uint8_t byte = m_rxFifo.front();
                m_rxFifo.pop_front();
                return byte;
            }
        case kIerDlm:
            return dlab ? m_dlm : m_ier;
        case kIirFcr:
            return ((m_fcr & 1) != 0 ? 0xC0 : 0) | 1;  // no interrupt pending
        case kLcr:
            return m_lcr;
        case kLsr: {
            std::uint32_t lsr = 0;
            if (!m_rxFifo.empty()) lsr |= kRdr;
            if (m_overrun) lsr |= kOe;
            if (m_framingError) lsr |= kFe;
            if (m_txFifo.empty()) lsr |= kThre | kTemt;
            m_overrun = false;  // cleared by reading
            m_framingError = false;
            if (m_rxFifo.empty()) {
                ++m_emptyPolls;
            } else {
                m_emptyPolls = 0;
            }
            return lsr;
        }
        case kScr:
            return m_scr;
        case kFdr:
            return m_fdr;
        default:
            return 0;
    }
}

void Uart::Write(std::uint32_t offset, std::uint32_t value, long long nowNs) {
    Advance(nowNs);
    const bool dlab = (m_lcr & kDlab) != 0;
    value &= 0xFF;
    switch (offset) {
        case kRbrThr:
            if (dlab) {
                m_dll = value;
            } else if (m_txFifo.size() < kFifo) {
                if (m_txFifo.empty()) m_txNextOutNs = std::max(m_txNextOutNs, nowNs) + CharNs();
                m_txFifo.push_back(static_cast<std::uint8_t>(value));
                m_emptyPolls = 0;
            }  // a write to a full FIFO is lost
            break;
        case kIerDlm:
            if (dlab) {
                m_dlm = value;
            } else {
                m_ier = value & 0x7;
            }
            break;
        case kIirFcr:
            m_fcr = value;
            if ((value & 2) != 0) m_rxFifo.clear();
            if ((value & 4) != 0) m_txFifo.clear();
            break;
        case kLcr:
            m_lcr = value;
            break;
        case kScr:
            m_scr = value;
            break;
        case kFdr:
            m_fdr = value;
            break;
        default:
            break;
    }
}

}  // namespace plcsim
