#include "link/COM_Slow.h"

#include "platform/SerialPort.h"

CCOM_Slow::CCOM_Slow() = default;

CCOM_Slow::~CCOM_Slow() { Close(); }

bool CCOM_Slow::Open(const platform::PortAddress& address, const LineSettings& line) {
    Close();
    if (address.device.empty()) return false;
    auto serial = std::make_unique<platform::SerialPort>();
    if (!serial->Open(address.device, line.baud)) return false;
    m_serial = std::move(serial);
    ApplyModemLines();
    return true;
}

bool CCOM_Slow::IsOpen() const { return m_serial && m_serial->IsOpen(); }

void CCOM_Slow::ApplyModemLines() {
    m_serial->SetDtr(false);
    if (m_rtsDtr) m_serial->SetDtr(true);
    m_serial->SetRts(false);
    if (m_rtsDtr) m_serial->SetRts(true);
}

void CCOM_Slow::Close() {
    if (m_serial) m_serial->Close();
    m_serial.reset();
}

void CCOM_Slow::SetRtsDtr(bool on) {
    m_rtsDtr = on;
    if (IsOpen()) ApplyModemLines();
}

int CCOM_Slow::Write(const std::uint8_t* data, int len) { return WriteAhead(data, len); }

int CCOM_Slow::WriteAhead(const std::uint8_t* data, int len) {
    if (!IsOpen()) return -1;
    return m_serial->Write(data, len) ? 1 : 0;
}

int CCOM_Slow::WaitInput(int timeoutMs) {
    if (!IsOpen()) return -1;
    return m_serial->WaitInput(timeoutMs);
}

int CCOM_Slow::Read(std::uint8_t* buffer, int capacity) {
    if (!IsOpen()) return -1;
    return m_serial->Read(buffer, capacity);
}
