#pragma once
// The OS-API serial port: opens the device by its path, 8-N-1 at the given
// speed, and reads with the driver's time-outs (about 261 ms on a silent
// line, 5 ms of silence ends a read).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/PortBase.h"

class CTraceChannel;
namespace platform {
class SerialPort;
}

class CCOM_Slow : public CPortBase {
  public:
    CCOM_Slow(CTraceChannel* trace, const std::string& programFolder);
    ~CCOM_Slow();
    CCOM_Slow(const CCOM_Slow&) = delete;
    CCOM_Slow& operator=(const CCOM_Slow&) = delete;

    // parity, dataBits and stopBits are not applied: the line is always 8-N-1.
    int Open(int port, int baud, char parity, int dataBits, int stopBits) override;
    void Close() override;
    int Write(const std::uint8_t* data, int len) override;
    int SendAhead(const std::uint8_t* data, int len) override;
    int WaitInput(int timeoutMs) override;
    int ReceiveRaw(std::uint8_t* buffer, int capacity) override;
    int Receive(std::uint8_t* buffer, int* len) override;
    void SetRtsDtr(int flag) override;
    void SetDevicePathOverride(const std::string& path) override { m_override = path; }

    std::unique_ptr<platform::SerialPort> m_hComm;  // open port, or null

  private:
    void ApplyModemLines();

    std::string m_programFolder;
    std::string m_override;
};
