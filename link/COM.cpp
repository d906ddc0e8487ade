#include "link/COM.h"

#include <algorithm>

#include "platform/SerialSio.h"

namespace {
constexpr int kCode9600 = 12;
}  // namespace

int SpeedCode(int baud) {
    const int code = platform::SioCodeOfSpeed(baud);
    return code < 0 ? kCode9600 : code;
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

CCOM::CCOM() : m_sio(std::make_unique<platform::SioLibrary>()) {}

CCOM::~CCOM() { Close(); }

bool CCOM::Open(const platform::PortAddress& address, const LineSettings& line) {
    // Reopening (for example at another speed) releases the port held so far.
    Close();
    if (m_sio->Open(address.number, address.device) != platform::SIO_OK) return false;
    m_port = address.number;
    m_sio->SetLineParams(m_port, SpeedCode(line.baud),
                         LineMode(line.parity, line.dataBits, line.stopBits));
    // All ones: reads return at once with whatever is queued.
    m_sio->SetReadTimeouts(m_port, 0xFFFFFFFFu, 0);
    ApplyModemLines();
    return true;
}

void CCOM::ApplyModemLines() {
    m_sio->SetDtr(m_port, m_rtsDtr ? 1 : 0);
    m_sio->SetRts(m_port, m_rtsDtr ? 1 : 0);
}

void CCOM::Close() {
    if (m_port > 0) m_sio->Close(m_port);
    m_port = 0;
}

void CCOM::SetRtsDtr(bool on) {
    m_rtsDtr = on;
    if (m_port > 0) ApplyModemLines();
}

int CCOM::Write(const std::uint8_t* data, int len) {
    if (m_port <= 0) return -1;
    m_sio->Flush(m_port, platform::SIO_FLUSH_BOTH);
    return WriteAhead(data, len);
}

int CCOM::WriteAhead(const std::uint8_t* data, int len) {
    if (m_port <= 0) return -1;
    return m_sio->Write(m_port, data, len) == len ? 1 : 0;
}

int CCOM::WaitInput(int timeoutMs) {
    if (m_port <= 0) return -1;
    return m_sio->WaitInput(m_port, timeoutMs);
}

int CCOM::Read(std::uint8_t* buffer, int capacity) {
    if (m_port <= 0) return -1;
    const int waiting = m_sio->InQueue(m_port);
    if (waiting <= 0) return 0;
    // No more than asked for: the rest stays queued for the next read.
    const int count = m_sio->Read(m_port, buffer, std::min(waiting, capacity));
    return count < 0 ? -1 : count;
}
