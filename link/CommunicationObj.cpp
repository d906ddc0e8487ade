#include "link/CommunicationObj.h"

#include "link/COM.h"
#include "link/COM_Slow.h"

CCommunicationObj::CCommunicationObj(int useFast, CTraceChannel* trace,
                                     const std::string& programFolder)
    : m_bUseFast(useFast != 0 ? 1 : 0) {
    if (m_bUseFast != 0) {
        m_pFastComm = std::make_unique<CCOM>(trace, programFolder);
    } else {
        m_pSlowComm = std::make_unique<CCOM_Slow>(trace, programFolder);
    }
}

CCommunicationObj::~CCommunicationObj() = default;

int CCommunicationObj::Open(int port, int baud, char parity, int dataBits, int stopBits) {
    if (m_pFastComm) return m_pFastComm->Open(port, baud, parity, dataBits, stopBits);
    if (m_pSlowComm) return m_pSlowComm->Open(port, baud, parity, dataBits, stopBits);
    return 0;
}

void CCommunicationObj::Close() {
    if (m_pFastComm) m_pFastComm->Close();
    if (m_pSlowComm) m_pSlowComm->Close();
}

int CCommunicationObj::Send(const std::uint8_t* data, int len) {
    if (m_pFastComm) return m_pFastComm->Send(data, len);
    if (m_pSlowComm) return m_pSlowComm->Send(data, len);
    return 0;
}

int CCommunicationObj::Receive(std::uint8_t* buffer, int* len) {
    if (m_pFastComm) return m_pFastComm->Receive(buffer, len);
    if (m_pSlowComm) return m_pSlowComm->Receive(buffer, len);
    return 0;
}

int CCommunicationObj::SendAhead(const std::uint8_t* data, int len) {
    if (m_pFastComm) return m_pFastComm->SendAhead(data, len);
    if (m_pSlowComm) return m_pSlowComm->SendAhead(data, len);
    return 0;
}

int CCommunicationObj::WaitInput(int timeoutMs) {
    if (m_pFastComm) return m_pFastComm->WaitInput(timeoutMs);
    if (m_pSlowComm) return m_pSlowComm->WaitInput(timeoutMs);
    return -1;
}

int CCommunicationObj::ReceiveRaw(std::uint8_t* buffer, int capacity) {
    if (m_pFastComm) return m_pFastComm->ReceiveRaw(buffer, capacity);
    if (m_pSlowComm) return m_pSlowComm->ReceiveRaw(buffer, capacity);
    return 0;
}

void CCommunicationObj::SetBinaryReply(int flag) {
    if (m_pFastComm) m_pFastComm->SetBinaryReply(flag);
    if (m_pSlowComm) m_pSlowComm->SetBinaryReply(flag);
}

void CCommunicationObj::SetReplyLines(int n) {
    if (m_pFastComm) m_pFastComm->SetReplyLines(n);
    if (m_pSlowComm) m_pSlowComm->SetReplyLines(n);
}

void CCommunicationObj::SetRtsDtr(int flag) {
    if (m_pFastComm) m_pFastComm->SetRtsDtr(flag);
    if (m_pSlowComm) m_pSlowComm->SetRtsDtr(flag);
}

void CCommunicationObj::SetDevicePathOverride(const std::string& path) {
    if (m_pFastComm) m_pFastComm->SetDevicePathOverride(path);
    if (m_pSlowComm) m_pSlowComm->SetDevicePathOverride(path);
}
