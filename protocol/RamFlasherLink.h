#pragma once
// The updater's end of the flashing program's frames (flasher/protocol.h)
// over a port: one request at a time, sent again after a NAK, a reply that
// arrived damaged or a time-out, with the same sequence number so that the
// program never runs it twice; and the change of the line's rate, confirmed
// at the new rate or given up on both sides.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/LinkPort.h"
#include "link/SlipFrames.h"
#include "platform/PortAddress.h"

// What the program says of itself (its READY and PING replies).
struct RamFlasherInfo {
    int version = 0;
    bool arm7 = false;
    int blockSize = 0;   // bytes a write copies
    int maxPayload = 0;  // largest request payload
    int maxRead = 0;
    std::uint32_t cpuKhz = 0;
    std::uint32_t baud = 0;
    std::uint32_t partId = 0;
    std::uint32_t flashSize = 0;
};

struct RamFlasherReply {
    int status = -1;
    std::vector<std::uint8_t> data;
};

class RamFlasherLink {
  public:
    using TraceFn = std::function<void(const std::string&)>;
    RamFlasherLink(ILinkPort& port, const platform::PortAddress& address, const LineSettings& line,
                   TraceFn trace);

    // Waits for the program's first frame after the go, asking with PING
    // when it does not come. False: the program did not answer.
    bool WaitReady(int timeoutMs, RamFlasherInfo* info);
    // One request and its reply (status and data). `workMs`: how long the
    // chip may take beyond the line's time (an erase, a hash). False when no
    // reply came in all sends.
    bool Request(std::uint8_t code, const std::vector<std::uint8_t>& payload, int workMs,
                 RamFlasherReply* reply);
    // Moves both ends to `baud`; the rate in use afterwards (the old one when
    // the new one did not carry), 0 when the program no longer answers.
    int ChangeBaud(int baud);

    int Baud() const { return m_line.baud; }
    int Resends() const { return m_resends; }
    const std::string& Problem() const { return m_problem; }
    static constexpr int kSends = 5;

  private:
    // Waits for the frame (reply code, seq); 1 got it, 0 time-out, -1 NAK or a
    // damaged frame (send again), -2 the port is gone.
    int AwaitReply(std::uint8_t replyCode, std::uint8_t seq, int timeoutMs, RamFlasherReply* reply);
    bool Send(const std::vector<std::uint8_t>& frame);
    int WireMs(std::size_t bytes) const;
    bool Reopen(int baud);

    ILinkPort& m_port;
    platform::PortAddress m_address;
    LineSettings m_line;
    TraceFn m_trace;
    SlipFrameReader m_reader;
    std::vector<SlipFrameReader::Frame> m_pending;
    std::uint8_t m_seq = 0;
    int m_resends = 0;
    std::string m_problem;
};

bool ParseRamFlasherInfo(const std::vector<std::uint8_t>& data, RamFlasherInfo* info);
