#pragma once
// Our own "sio" serial library: the ten operations the library port CCOM is
// written against (open, close, line parameters, read time-outs, two modem
// lines, buffer clearing, write, bytes waiting, read), an open device
// addressed by its COM port number like the vendor library it stands in for.
// One instance per port object; nothing is shared between instances. What is
// the same on every system is in platform/SerialSio.cpp, the device itself in
// posix/ and win32/.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace platform {

// Results of the operations (the open result 0 means opened).
constexpr int SIO_OK = 0;
constexpr int SIO_BADPORT = -1;   // port not open or number not resolvable
constexpr int SIO_OPENFAIL = -2;  // device missing, busy or not a terminal
constexpr int SIO_BADPARM = -7;
constexpr int SIO_WRITEFAIL = -8;
constexpr int SIO_READFAIL = -9;

// Selectors of Flush.
constexpr int SIO_FLUSH_INPUT = 0;
constexpr int SIO_FLUSH_OUTPUT = 1;
constexpr int SIO_FLUSH_BOTH = 2;

// Line-mode byte: bits 0-1 data bits - 5, 0x04 two stop bits, parity 0x00
// none, 0x08 odd, 0x18 even, 0x28 mark, 0x38 space.
constexpr int SIO_BIT_MASK = 0x03;
constexpr int SIO_STOP_2 = 0x04;
constexpr int SIO_PARITY_MASK = 0x38;
constexpr int SIO_PARITY_ODD = 0x08;
constexpr int SIO_PARITY_EVEN = 0x18;

// Speed codes 0..19 (50 ... 921600 bits per second); -1 for other codes.
int SioSpeedOfCode(int code);
// The speed code of a speed in bits per second; -1 when it has none.
int SioCodeOfSpeed(int baud);

// The parts of a line-mode byte: parity as 'N', 'O', 'E', 'M' or 'S' ('?'
// for none of them), data bits 5..8, stop bits 1 or 2.
char SioParityOfMode(int mode);
int SioDataBitsOfMode(int mode);
int SioStopBitsOfMode(int mode);

class SioLibrary {
  public:
    SioLibrary();
    ~SioLibrary();
    SioLibrary(const SioLibrary&) = delete;
    SioLibrary& operator=(const SioLibrary&) = delete;

    // Opens the device at `path` (exclusively, 9600 8-N-1) as port number
    // `port` (> 0, not open yet): SIO_OK when opened.
    int Open(int port, const std::string& path);
    int Close(int port);
    int SetLineParams(int port, int speedCode, int mode);
    // total 0xFFFFFFFF: reads return at once with what is queued.
    int SetReadTimeouts(int port, std::uint32_t total, std::uint32_t interval);
    int SetDtr(int port, int on);
    int SetRts(int port, int on);
    int Flush(int port, int func);
    int Write(int port, const std::uint8_t* data, int len);  // bytes written, or < 0
    int InQueue(int port);                                   // bytes waiting, or < 0
    int Read(int port, std::uint8_t* buffer, int len);       // bytes read (never blocks), or < 0
    // Waits at most timeoutMs for received bytes: 1 when some are waiting,
    // 0 when none came, < 0 when the port is gone or not open.
    int WaitInput(int port, int timeoutMs);

    struct Device;  // one open port, as the system drives it
    struct DeviceDeleter {
        void operator()(Device* device) const;
    };
    using DevicePtr = std::unique_ptr<Device, DeviceDeleter>;

  private:
    Device* Find(int port);
    // The system's part of Open: the device opened, or null.
    static DevicePtr OpenDevice(const std::string& path);

    std::map<int, DevicePtr> m_devices;
};

}  // namespace platform
