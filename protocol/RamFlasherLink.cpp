#include "protocol/RamFlasherLink.h"

#include <chrono>
#include <thread>

#include "flasher/protocol.h"
#include "platform/Clock.h"

namespace {

constexpr std::size_t kFrameCapacity = 8192;
// Beyond the line's own time: the reply's way back and the chip's turn, with room
// for a busy host that runs the reader late.
constexpr int kTurnMs = 1000;

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int Get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool ParseRamFlasherInfo(const std::vector<std::uint8_t>& data, RamFlasherInfo* info) {
    if (data.size() < RF_INFO_BYTES) return false;
    info->version = data[0];
    info->arm7 = data[1] == 1;
    info->blockSize = Get16(&data[2]);
    info->maxPayload = Get16(&data[4]);
    info->maxRead = Get16(&data[6]);
    info->cpuKhz = Get32(&data[8]);
    info->baud = Get32(&data[12]);
    info->partId = Get32(&data[16]);
    info->flashSize = Get32(&data[20]);
    return info->version == RF_VERSION && info->blockSize > 0;
}

RamFlasherLink::RamFlasherLink(ILinkPort& port, const platform::PortAddress& address,
                               const LineSettings& line, TraceFn trace)
    : m_port(port),
      m_address(address),
      m_line(line),
      m_trace(std::move(trace)),
      m_reader(kFrameCapacity) {}

int RamFlasherLink::WireMs(std::size_t bytes) const {
    const int baud = m_line.baud > 0 ? m_line.baud : 9600;
    return static_cast<int>((bytes * 10 * 1000) / static_cast<std::size_t>(baud)) + 1;
}

bool RamFlasherLink::Send(const std::vector<std::uint8_t>& frame) {
    // Behind whatever is still on its way: nothing received is dropped.
    return m_port.WriteAhead(frame.data(), static_cast<int>(frame.size())) == 1;
}

int RamFlasherLink::AwaitReply(std::uint8_t replyCode, std::uint8_t seq, int timeoutMs,
                               RamFlasherReply* reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (!m_pending.empty()) {
            SlipFrameReader::Frame frame = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            if (!frame.good || frame.body.size() < 3) return -1;
            const std::uint8_t got = frame.body[0];
            if (got == RF_NAK) return -1;
            // A late reply to an earlier request, or the READY: not ours.
            if (got != replyCode || frame.body[1] != seq) continue;
            reply->status = frame.body[2];
            reply->data.assign(frame.body.begin() + 3, frame.body.end());
            return 1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        const int ready = m_port.WaitInput(static_cast<int>(left.count()));
        if (ready < 0) return -2;
        if (ready == 0) continue;
        std::uint8_t buffer[4096];
        const int n = m_port.Read(buffer, sizeof buffer);
        if (n < 0) return -2;
        for (auto& frame : m_reader.Feed(buffer, static_cast<std::size_t>(n))) {
            m_pending.push_back(std::move(frame));
        }
    }
}

bool RamFlasherLink::Request(std::uint8_t code, const std::vector<std::uint8_t>& payload,
                             int workMs, RamFlasherReply* reply) {
    m_seq = static_cast<std::uint8_t>(m_seq == 255 ? 1 : m_seq + 1);
    std::vector<std::uint8_t> body;
    body.reserve(payload.size() + 2);
    body.push_back(code);
    body.push_back(m_seq);
    for (const std::uint8_t byte : payload) body.push_back(byte);
    const std::vector<std::uint8_t> frame = SlipFrame(body);
    // The request's and the longest reply's time on the line.
    const int timeoutMs = WireMs(frame.size() + 1100) + workMs + kTurnMs;
    for (int send = 0; send < kSends; ++send) {
        if (send > 0) ++m_resends;
        if (!Send(frame)) {
            m_problem = "the port refused the request";
            return false;
        }
        const int got = AwaitReply(code | RF_REPLY, m_seq, timeoutMs, reply);
        if (got == 1) return true;
        if (got == -2) {
            m_problem = "the port is gone";
            return false;
        }
        if (m_trace) {
            m_trace(got == 0 ? "flashing program: no reply in time, request sent again"
                             : "flashing program: damaged frame or NAK, request sent again");
        }
    }
    m_problem = "the flashing program did not answer";
    return false;
}

bool RamFlasherLink::WaitReady(int timeoutMs, RamFlasherInfo* info) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The READY frame first; then the question, in case it was damaged.
    RamFlasherReply ready;
    if (AwaitReply(RF_READY, 0, 500, &ready) == 1 && ParseRamFlasherInfo(ready.data, info)) {
        return true;
    }
    while (std::chrono::steady_clock::now() < deadline) {
        m_seq = static_cast<std::uint8_t>(m_seq == 255 ? 1 : m_seq + 1);
        if (!Send(SlipFrame({RF_PING, m_seq}))) break;
        RamFlasherReply reply;
        const int got = AwaitReply(RF_PING | RF_REPLY, m_seq, 400, &reply);
        if (got == -2) break;
        if (got == 1 && ParseRamFlasherInfo(reply.data, info)) return true;
    }
    m_problem = "the flashing program did not answer after it was started";
    return false;
}

bool RamFlasherLink::Reopen(int baud) {
    LineSettings line = m_line;
    line.baud = baud;
    if (!m_port.Open(m_address, line)) return false;
    m_line = line;
    m_reader.Clear();
    m_pending.clear();
    return true;
}

int RamFlasherLink::ChangeBaud(int baud) {
    const int oldBaud = m_line.baud;
    std::vector<std::uint8_t> payload;
    Put32(payload, static_cast<std::uint32_t>(baud));
    RamFlasherReply reply;
    if (!Request(RF_BAUD, payload, 0, &reply)) return 0;
    if (reply.status != RF_OK) {
        if (m_trace)
            m_trace("flashing program: " + std::to_string(baud) +
                    " baud cannot be made from the chip's clock");
        return oldBaud;
    }
    const auto switched = std::chrono::steady_clock::now();
    // The program switches once its reply has left; a character's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Reopen(baud)) {
        // Three tries within the program's trial at the new rate.
        for (int ping = 0; ping < 3; ++ping) {
            m_seq = static_cast<std::uint8_t>(m_seq == 255 ? 1 : m_seq + 1);
            if (!Send(SlipFrame({RF_PING, m_seq}))) break;
            RamFlasherReply pong;
            if (AwaitReply(RF_PING | RF_REPLY, m_seq, 500, &pong) == 1) return baud;
        }
    }
    // Not carried: the program goes back to the old rate after its trial.
    if (m_trace)
        m_trace("flashing program: the line did not carry " + std::to_string(baud) +
                " baud; back to " + std::to_string(oldBaud));
    if (!Reopen(oldBaud)) return 0;
    std::this_thread::sleep_until(switched + std::chrono::milliseconds(RF_BAUD_TRIAL_MS + 200));
    RamFlasherReply pong;
    return Request(RF_PING, {}, 0, &pong) ? oldBaud : 0;
}
