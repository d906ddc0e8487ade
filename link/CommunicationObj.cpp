#include "link/CommunicationObj.h"

#include <algorithm>

#include "link/COM.h"
#include "link/COM_Slow.h"
#include "link/NetPort.h"

CCommunicationObj::CCommunicationObj(bool useLibraryPort, CTraceChannel* trace)
    : m_pTrace(trace), m_libraryPort(useLibraryPort) {
    if (useLibraryPort)
        m_serial = std::make_unique<CCOM>();
    else
        m_serial = std::make_unique<CCOM_Slow>();
    m_port = m_serial.get();
}

CCommunicationObj::~CCommunicationObj() = default;

bool CCommunicationObj::Open(const platform::PortAddress& address, const LineSettings& line) {
    ILinkPort* next = m_serial.get();
    if (address.kind == platform::PortAddress::Kind::kNetwork) {
        if (!m_network) m_network = std::make_unique<CNetPort>(m_pTrace);
        next = m_network.get();
    }
    if (next != m_port) {
        m_port->Close();
        m_port = next;
        m_port->SetRtsDtr(m_rtsDtr);
    }
    m_address = address;
    m_open = m_port->Open(address, line);
    if (m_open) m_acc.Empty();
    return m_open;
}

void CCommunicationObj::Close() {
    m_port->Close();
    m_open = false;
}

bool CCommunicationObj::IsNetworkPort() const { return m_network && m_port == m_network.get(); }

void CCommunicationObj::SetRtsDtr(int flag) {
    m_rtsDtr = flag != 0;
    m_port->SetRtsDtr(m_rtsDtr);
}

void CCommunicationObj::Trace(const char* direction, const std::uint8_t* data, int len) {
    ::TraceTraffic(m_pTrace, m_open ? m_address.number : 0, m_binary, direction, data, len,
                   m_traceText, m_traceItem);
}

// The bytes a port tried to write are traced, whether the write succeeded or
// not; nothing is traced when nothing was sent.
int CCommunicationObj::Written(int result, const std::uint8_t* data, int len) {
    if (result < 0) return 0;
    Trace("write", data, len);
    return result;
}

int CCommunicationObj::Send(const std::uint8_t* data, int len) {
    m_acc.Empty();
    if (data == nullptr || len < 0) return 0;
    return Written(m_port->Write(data, len), data, len);
}

int CCommunicationObj::SendAhead(const std::uint8_t* data, int len) {
    if (data == nullptr || len < 0) return 0;
    return Written(m_port->WriteAhead(data, len), data, len);
}

int CCommunicationObj::WaitInput(int timeoutMs) { return m_port->WaitInput(timeoutMs); }

int CCommunicationObj::Receive(std::uint8_t* buffer, int* len) {
    if (len != nullptr) *len = 0;
    m_chunk.fill(0);
    // At most kMaxChunkRead: a chunk the completion rule always accepts; what
    // else is queued waits for the next call.
    const int count = m_port->Read(m_chunk.data(), kMaxChunkRead);
    if (count <= 0) return -1;
    m_bytesRead += count;
    Trace("read ", m_chunk.data(), count);
    return m_acc.Append(m_chunk.data(), count, m_binary, m_replyLines, buffer, len);
}

int CCommunicationObj::ReceiveRaw(std::uint8_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    const int count = m_port->Read(buffer, std::min(capacity, kMaxChunkRead));
    if (count <= 0) return 0;
    m_bytesRead += count;
    Trace("read ", buffer, count);
    return count;
}
