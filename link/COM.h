#pragma once
// The library serial port: drives the line through the sio serial library,
// addressed by COM port number. Reads take only what is already queued.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/PortBase.h"

class CTraceChannel;
namespace platform {
class SioLibrary;
}

// Speed code of the library for a speed in bits per second; a speed not in
// its table gives 12, the code of 9600.
int SpeedCode(int baud);
// Line-mode byte for parity ('N', 'E', other = odd), data bits and stop bits.
int LineMode(char parity, int dataBits, int stopBits);

class CCOM : public CPortBase {
  public:
    CCOM(CTraceChannel* trace, const std::string& programFolder);
    ~CCOM();
    CCOM(const CCOM&) = delete;
    CCOM& operator=(const CCOM&) = delete;

    int Open(int port, int baud, char parity, int dataBits, int stopBits) override;
    void Close() override;
    int Write(const std::uint8_t* data, int len) override;
    int SendAhead(const std::uint8_t* data, int len) override;
    int WaitInput(int timeoutMs) override;
    int ReceiveRaw(std::uint8_t* buffer, int capacity) override;
    int Receive(std::uint8_t* buffer, int* len) override;
    void SetRtsDtr(int flag) override;
    void SetDevicePathOverride(const std::string& path) override;

    void* m_hComm = nullptr;  // the library keeps the handle; always null here

  private:
    void ApplyModemLines();
    int WriteRaw(const std::uint8_t* data, int len);  // write and trace, no clearing

    std::unique_ptr<platform::SioLibrary> m_pSio;
};
