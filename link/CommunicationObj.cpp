#include "link/CommunicationObj.h"

#include "link/COM.h"
#include "link/COM_Slow.h"

CCommunicationObj::CCommunicationObj(int useFast, CTraceChannel* trace,
                                     const std::string& programFolder)
    : m_bUseFast(useFast != 0 ? 1 : 0) {
    if (m_bUseFast != 0) {
        m_pFastComm = std::make_unique<CCOM>(trace, programFolder);
        m_pPort = m_pFastComm.get();
    } else {
        m_pSlowComm = std::make_unique<CCOM_Slow>(trace, programFolder);
        m_pPort = m_pSlowComm.get();
    }
}

CCommunicationObj::~CCommunicationObj() = default;

int CCommunicationObj::Open(int port, int baud, char parity, int dataBits, int stopBits) {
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

void CCommunicationObj::SetBinaryReply(int flag) { m_pPort->SetBinaryReply(flag); }

void CCommunicationObj::SetReplyLines(int n) { m_pPort->SetReplyLines(n); }

void CCommunicationObj::SetRtsDtr(int flag) { m_pPort->SetRtsDtr(flag); }

void CCommunicationObj::SetDevicePathOverride(const std::string& path) {
    m_pPort->SetDevicePathOverride(path);
}
