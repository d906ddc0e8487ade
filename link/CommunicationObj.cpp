#include "link/CommunicationObj.h"

#include "link/COM.h"
#include "link/COM_Slow.h"
#include "link/NetPort.h"
#include "platform/NetAddress.h"
#include "platform/PortNames.h"

CCommunicationObj::CCommunicationObj(int useFast, CTraceChannel* trace,
                                     const std::string& programFolder)
    : m_bUseFast(useFast != 0 ? 1 : 0), m_pTrace(trace), m_programFolder(programFolder) {
    if (m_bUseFast != 0) {
        m_pFastComm = std::make_unique<CCOM>(trace, programFolder);
        m_pSerial = m_pFastComm.get();
    } else {
        m_pSlowComm = std::make_unique<CCOM_Slow>(trace, programFolder);
        m_pSerial = m_pSlowComm.get();
    }
    m_pPort = m_pSerial;
}

CPortBase* CCommunicationObj::PortFor(int port) {
    const std::string device =
        m_override.empty() ? platform::SerialPortPath(port, m_programFolder) : m_override;
    const std::string url = platform::NetworkUrlOf(device);
    if (url.empty()) return m_pSerial;
    if (!m_pNetComm) m_pNetComm = std::make_unique<CNetPort>(m_pTrace);
    m_pNetComm->SetDevicePathOverride(url);
    return m_pNetComm.get();
}

CCommunicationObj::~CCommunicationObj() = default;

int CCommunicationObj::Open(int port, int baud, char parity, int dataBits, int stopBits) {
    CPortBase* next = PortFor(port);
    if (next != m_pPort) {
        m_pPort->Close();
        m_pPort = next;
        m_pPort->SetBinaryReply(m_bBinary);
        m_pPort->SetReplyLines(m_nReplyLines);
        m_pPort->SetRtsDtr(m_bRtsDtr);
    }
    return m_pPort->Open(port, baud, parity, dataBits, stopBits);
}

void CCommunicationObj::Close() { m_pPort->Close(); }

int CCommunicationObj::Send(const std::uint8_t* data, int len) { return m_pPort->Send(data, len); }

int CCommunicationObj::Receive(std::uint8_t* buffer, int* len) {
    return m_pPort->Receive(buffer, len);
}

int CCommunicationObj::SendAhead(const std::uint8_t* data, int len) {
    return m_pPort->SendAhead(data, len);
}

int CCommunicationObj::WaitInput(int timeoutMs) { return m_pPort->WaitInput(timeoutMs); }

int CCommunicationObj::ReceiveRaw(std::uint8_t* buffer, int capacity) {
    return m_pPort->ReceiveRaw(buffer, capacity);
}

void CCommunicationObj::SetBinaryReply(int flag) {
    m_bBinary = flag;
    m_pPort->SetBinaryReply(flag);
}

void CCommunicationObj::SetReplyLines(int n) {
    m_nReplyLines = n;
    m_pPort->SetReplyLines(n);
}

void CCommunicationObj::SetRtsDtr(int flag) {
    m_bRtsDtr = flag;
    m_pPort->SetRtsDtr(flag);
}

void CCommunicationObj::SetDevicePathOverride(const std::string& path) {
    m_override = path;
    m_pSerial->SetDevicePathOverride(path);
}

bool CCommunicationObj::IsNetworkPort() const { return m_pNetComm && m_pPort == m_pNetComm.get(); }

std::string CCommunicationObj::Problem() const { return m_pPort->Problem(); }

long long CCommunicationObj::BytesRead() const {
    return m_pPort != nullptr ? m_pPort->m_nBytesRead : 0;
}
