#pragma once
// The library serial port: drives the line through the sio serial library,
// addressed by COM port number. Reads take only what is already queued.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ReplyCompletion.h"
#include "link/TrafficTrace.h"

class CTraceChannel;
namespace platform {
class SioLibrary;
}

// Speed code of the library for a speed in bits per second; a speed not in
// its table gives 12, the code of 9600.
int SpeedCode(int baud);
// Line-mode byte for parity ('N', 'E', other = odd), data bits and stop bits.
int LineMode(char parity, int dataBits, int stopBits);

class CCOM {
  public:
    CCOM(CTraceChannel* trace, const std::string& programFolder);
    ~CCOM();
    CCOM(const CCOM&) = delete;
    CCOM& operator=(const CCOM&) = delete;

    int Open(int port, int baud, char parity, int dataBits, int stopBits);
    void Close();
    int Send(const std::uint8_t* data, int len);
    int Write(const std::uint8_t* data, int len);
    // Writes behind what is still on its way: neither the reply collected so
    // far nor the port's queues are cleared.
    int SendAhead(const std::uint8_t* data, int len);
    // 1 when received bytes wait, 0 after timeoutMs without any, < 0 when
    // the port is not open or gone.
    int WaitInput(int timeoutMs);
    // One chunk as read (traced), without the completion rule: several
    // echoes of lines sent ahead may come in one chunk. Bytes read, or 0.
    int ReceiveRaw(std::uint8_t* buffer, int capacity);
    int Receive(std::uint8_t* buffer, int* len);
    void SetBinaryReply(int flag) { m_bBinary = flag; }
    void SetReplyLines(int n) { m_nReplyLines = n; }
    void SetRtsDtr(int flag);
    bool IsReplyComplete(int* n);
    void TraceTraffic(const char* direction, const std::uint8_t* data, int len);
    void SetDevicePathOverride(const std::string& path);

    void* m_hComm = nullptr;  // the library keeps the handle; always null here
    std::array<std::uint8_t, kChunkSize> m_chunk{};
    CReplyAccumulator m_acc;  // m_reply, m_replyLen, m_lineScratch
    std::array<char, kTraceTextSize> m_traceText{};
    std::array<char, kTraceItemSize> m_traceItem{};
    int m_bBinary = 0;
    int m_bRtsDtr = 0;
    int m_nPort = 0;
    int m_nReplyLines = 1;

  private:
    void ApplyModemLines();
    int WriteRaw(const std::uint8_t* data, int len);  // write and trace, no clearing

    CTraceChannel* m_pTrace;
    std::unique_ptr<platform::SioLibrary> m_pSio;
};
