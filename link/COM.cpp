#include "link/COM.h"

#include <algorithm>

#include "platform/SerialSio.h"

namespace {

// Speeds of the library's speed codes 0..19.
constexpr int kSpeeds[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                           4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr int kCode9600 = 12;

}  // namespace

int SpeedCode(int baud) {
    for (int code = 0; code < static_cast<int>(std::size(kSpeeds)); ++code) {
        if (kSpeeds[code] == baud) return code;
    }
    return kCode9600;
}

int LineMode(char parity, int dataBits, int stopBits) {
    int mode = 3;
    if (dataBits == 5) mode = 0;
    if (dataBits == 6) mode = 1;
    if (dataBits == 7) mode = 2;
    if (parity == 'N') {
        mode |= 0x00;
    } else if (parity == 'E') {
        mode |= 0x18;
    } else {
        mode |= 0x08;
    }
    if (stopBits == 2) mode |= 0x04;
    return mode;
}

CCOM::CCOM(CTraceChannel* trace, const std::string& programFolder)
    : CPortBase(trace), m_pSio(std::make_unique<platform::SioLibrary>(programFolder)) {}

CCOM::~CCOM() { Close(); }

void CCOM::SetDevicePathOverride(const std::string& path) { m_pSio->SetDevicePathOverride(path); }

int CCOM::Open(int port, int baud, char parity, int dataBits, int stopBits) {
    // Reopening (for example at another speed) releases the port held so far.
    Close();
    m_nPort = port;
    if (m_pSio->Open(port) != platform::SIO_OK) {
        m_nPort = 0;
        return 0;
    }
    m_pSio->SetLineParams(port, SpeedCode(baud), LineMode(parity, dataBits, stopBits));
    // All ones: reads return at once with whatever is queued.
    m_pSio->SetReadTimeouts(port, 0xFFFFFFFFu, 0);
    ApplyModemLines();
    m_acc.Empty();
    return 1;
}

void CCOM::ApplyModemLines() {
    m_pSio->SetDtr(m_nPort, m_bRtsDtr != 0 ? 1 : 0);
    m_pSio->SetRts(m_nPort, m_bRtsDtr != 0 ? 1 : 0);
}

void CCOM::Close() {
    if (m_nPort > 0) m_pSio->Close(m_nPort);
    m_nPort = 0;
}

void CCOM::SetRtsDtr(int flag) {
    m_bRtsDtr = flag;
    if (m_nPort > 0) ApplyModemLines();
}

int CCOM::Write(const std::uint8_t* data, int len) {
    if (m_nPort <= 0) return 0;
    if (data == nullptr || len < 0) return 0;
    m_pSio->Flush(m_nPort, platform::SIO_FLUSH_BOTH);
    return WriteRaw(data, len);
}

int CCOM::SendAhead(const std::uint8_t* data, int len) {
    if (m_nPort <= 0) return 0;
    if (data == nullptr || len < 0) return 0;
    return WriteRaw(data, len);
}

int CCOM::WaitInput(int timeoutMs) {
    if (m_nPort <= 0) return -1;
    return m_pSio->WaitInput(m_nPort, timeoutMs);
}

int CCOM::WriteRaw(const std::uint8_t* data, int len) {
    const int written = m_pSio->Write(m_nPort, data, len);
    TraceTraffic("write", data, len);
    return written == len ? 1 : 0;
}

int CCOM::Receive(std::uint8_t* buffer, int* len) {
    if (len != nullptr) *len = 0;
    m_chunk.fill(0);
    if (m_nPort <= 0) return 0;
    const int waiting = m_pSio->InQueue(m_nPort);
    if (waiting <= 0) return 0;
    // Take no more than a chunk can hold: the rest stays queued for the next
    // call instead of being read and thrown away.
    const int count = m_pSio->Read(m_nPort, m_chunk.data(), std::min(waiting, kMaxChunkRead));
    if (count <= 0 || count >= kChunkSize) return -1;
    TraceTraffic("read ", m_chunk.data(), count);
    return m_acc.Append(m_chunk.data(), count, m_bBinary, m_nReplyLines, buffer, len);
}

int CCOM::ReceiveRaw(std::uint8_t* buffer, int capacity) {
    if (m_nPort <= 0 || buffer == nullptr || capacity <= 0) return 0;
    const int waiting = m_pSio->InQueue(m_nPort);
    if (waiting <= 0) return 0;
    const int count = m_pSio->Read(m_nPort, buffer, std::min({waiting, kMaxChunkRead, capacity}));
    if (count <= 0) return 0;
    TraceTraffic("read ", buffer, count);
    return count;
}
