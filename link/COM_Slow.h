#pragma once
// The OS-API serial port: opens the device by its path, 8-N-1 at the given
// speed, and reads with the driver's time-outs (about 261 ms on a silent
// line, 5 ms of silence ends a read).
#include <cstdint>
#include <memory>

#include "link/LinkPort.h"

namespace platform {
class SerialPort;
}

class CCOM_Slow : public ILinkPort {
  public:
    CCOM_Slow();
    ~CCOM_Slow() override;
    CCOM_Slow(const CCOM_Slow&) = delete;
    CCOM_Slow& operator=(const CCOM_Slow&) = delete;

    // Only the speed of `line` is applied: the line is always 8-N-1.
    bool Open(const platform::PortAddress& address, const LineSettings& line) override;
    void Close() override;
    // Nothing is dropped before a write: the driver's input is read as it is.
    int Write(const std::uint8_t* data, int len) override;
    int WriteAhead(const std::uint8_t* data, int len) override;
    int WaitInput(int timeoutMs) override;
    int Read(std::uint8_t* buffer, int capacity) override;
    void SetRtsDtr(bool on) override;

  private:
    bool IsOpen() const;
    void ApplyModemLines();

    std::unique_ptr<platform::SerialPort> m_serial;  // open port, or null
    bool m_rtsDtr = false;
};
