#pragma once
// The OS-API serial port used by CCOM_Slow: opened exclusively at 8-N-1 with
// DTR and RTS enabled, both queues cleared, and reads that time out the way
// the product's Windows port does (about 261 ms when the line stays silent,
// 5 ms of silence once bytes have come).
#include <cstdint>
#include <string>

namespace platform {

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for reading and writing; false when it does not exist,
    // is in use, is no terminal or rejects the speed. Any speed is passed on
    // unchanged (speeds without a standard code use the driver's custom rate).
    bool Open(const std::string& path, int baud);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Modem lines; a pseudo-terminal has none, which is not an error.
    bool SetDtr(bool on);
    bool SetRts(bool on);

    // Waits at most 1 ms + 1 ms per byte asked for while nothing comes, and
    // returns 5 ms after the last byte; count read, 0 on time-out, -1 on error.
    int Read(std::uint8_t* buffer, int count);
    // Writes all bytes (waiting at most 1 ms + 1 ms per byte for room);
    // false on an error or when not everything could be written.
    bool Write(const std::uint8_t* data, int len);
    // Waits at most timeoutMs for received bytes: 1 when some are waiting,
    // 0 when none came, -1 when the port is gone or not open.
    int WaitInput(int timeoutMs);

  private:
    int m_fd = -1;
};

}  // namespace platform
