#pragma once
// The library serial port: drives the line through the sio serial library,
// which addresses an open device by its COM port number. Reads take only
// what is already queued.
#include <cstdint>
#include <memory>

#include "link/LinkPort.h"

namespace platform {
class SioLibrary;
}

// Speed code of the library for a speed in bits per second; a speed not in
// its table gives the code of 9600.
int SpeedCode(int baud);
// Line-mode byte for parity ('N', 'E', other = odd), data bits and stop bits.
int LineMode(char parity, int dataBits, int stopBits);

class CCOM : public ILinkPort {
  public:
    CCOM();
    ~CCOM() override;
    CCOM(const CCOM&) = delete;
    CCOM& operator=(const CCOM&) = delete;

    bool Open(const platform::PortAddress& address, const LineSettings& line) override;
    void Close() override;
    int Write(const std::uint8_t* data, int len) override;
    int WriteAhead(const std::uint8_t* data, int len) override;
    int WaitInput(int timeoutMs) override;
    int Read(std::uint8_t* buffer, int capacity) override;
    void SetRtsDtr(bool on) override;

  private:
    void ApplyModemLines();

    std::unique_ptr<platform::SioLibrary> m_sio;
    int m_port = 0;  // the open port's number in the library, 0 when closed
    bool m_rtsDtr = false;
};
