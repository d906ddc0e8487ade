#include "link/COM_Slow.h"

#include <algorithm>

#include "platform/PortNames.h"
#include "platform/SerialPort.h"

CCOM_Slow::CCOM_Slow(CTraceChannel* trace, const std::string& programFolder)
    : CPortBase(trace), m_programFolder(programFolder) {}

CCOM_Slow::~CCOM_Slow() { Close(); }

int CCOM_Slow::Open(int port, int baud, char /*parity*/, int /*dataBits*/, int /*stopBits*/) {
    Close();
    const std::string path =
        m_override.empty() ? platform::SerialPortPath(port, m_programFolder) : m_override;
    if (path.empty()) return 0;
    auto serial = std::make_unique<platform::SerialPort>();
    if (!serial->Open(path, baud)) return 0;
    m_hComm = std::move(serial);
    ApplyModemLines();
    m_nPort = port;
    m_acc.Empty();
    return 1;
}

void CCOM_Slow::ApplyModemLines() {
    m_hComm->SetDtr(false);
    if (m_bRtsDtr != 0) m_hComm->SetDtr(true);
    m_hComm->SetRts(false);
    if (m_bRtsDtr != 0) m_hComm->SetRts(true);
}

void CCOM_Slow::Close() {
    if (m_hComm) m_hComm->Close();
    m_hComm.reset();
    m_nPort = 0;
}

void CCOM_Slow::SetRtsDtr(int flag) {
    m_bRtsDtr = flag;
    if (m_hComm && m_hComm->IsOpen()) ApplyModemLines();
}

int CCOM_Slow::Write(const std::uint8_t* data, int len) {
    if (!m_hComm || !m_hComm->IsOpen()) return 0;
    if (data == nullptr || len < 0) return 0;
    const bool ok = m_hComm->Write(data, len);
    TraceTraffic("write", data, len);
    return ok ? 1 : 0;
}

int CCOM_Slow::SendAhead(const std::uint8_t* data, int len) { return Write(data, len); }

int CCOM_Slow::WaitInput(int timeoutMs) {
    if (!m_hComm || !m_hComm->IsOpen()) return -1;
    return m_hComm->WaitInput(timeoutMs);
}

int CCOM_Slow::Receive(std::uint8_t* buffer, int* len) {
    if (len != nullptr) *len = 0;
    m_chunk.fill(0);
    if (!m_hComm || !m_hComm->IsOpen()) return -1;
    const int count = m_hComm->Read(m_chunk.data(), kChunkSize);
    if (count <= 0) return -1;
    TraceTraffic("read ", m_chunk.data(), count);
    return m_acc.Append(m_chunk.data(), count, m_bBinary, m_nReplyLines, buffer, len);
}

int CCOM_Slow::ReceiveRaw(std::uint8_t* buffer, int capacity) {
    if (!m_hComm || !m_hComm->IsOpen() || buffer == nullptr || capacity <= 0) return 0;
    const int count = m_hComm->Read(buffer, std::min(capacity, kChunkSize));
    if (count <= 0) return 0;
    TraceTraffic("read ", buffer, count);
    return count;
}
