#pragma once
// One port under the link: it moves bytes and nothing else. The link above
// it (CCommunicationObj) collects replies and traces the traffic; a port
// knows neither. Implemented by the library serial port (CCOM), the OS-API
// serial port (CCOM_Slow) and the network port (CNetPort).
#include <cstdint>
#include <string>

#include "platform/PortAddress.h"

// The serial line's format; a port that cannot set a part of it says so.
struct LineSettings {
    int baud = 9600;
    char parity = 'N';  // 'N', 'E', other = odd
    int dataBits = 8;
    int stopBits = 1;
};

class ILinkPort {
  public:
    virtual ~ILinkPort() = default;

    // Opens the device, releasing what was open before (a reopen at another
    // speed), with DTR and RTS as SetRtsDtr last set them. True when opened.
    virtual bool Open(const platform::PortAddress& address, const LineSettings& line) = 0;
    virtual void Close() = 0;
    // A new command: input not read yet is stale and dropped where the port
    // can, then the bytes are written. 1 written, 0 the write failed, -1
    // nothing was sent (the port is not open or its connection is gone).
    virtual int Write(const std::uint8_t* data, int len) = 0;
    // Writes behind bytes still on their way: nothing is dropped. As Write.
    virtual int WriteAhead(const std::uint8_t* data, int len) = 0;
    // 1 when received bytes wait, 0 after timeoutMs without any, < 0 when
    // the port is not open or gone.
    virtual int WaitInput(int timeoutMs) = 0;
    // Reads at most `capacity` received bytes: the count, 0 when none came,
    // -1 when the port is not open or gone.
    virtual int Read(std::uint8_t* buffer, int capacity) = 0;
    // Drives DTR and RTS together; kept for the next open when not open.
    virtual void SetRtsDtr(bool on) = 0;
    // What went wrong with the connection under the port, in the system's
    // words, since it was last opened; "" when nothing did (a local port
    // tells its own through its open).
    virtual std::string Problem() const { return {}; }
};
