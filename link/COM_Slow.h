#pragma once
// The OS-API serial port: opens the device by its path, 8-N-1 at the given
// speed, and reads with the driver's time-outs (about 261 ms on a silent
// line, 5 ms of silence ends a read).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ReplyCompletion.h"
#include "link/TrafficTrace.h"

class CTraceChannel;
namespace platform {
class SerialPort;
}

class CCOM_Slow {
  public:
    CCOM_Slow(CTraceChannel* trace, const std::string& programFolder);
    ~CCOM_Slow();
    CCOM_Slow(const CCOM_Slow&) = delete;
    CCOM_Slow& operator=(const CCOM_Slow&) = delete;

    // parity, dataBits and stopBits are not applied: the line is always 8-N-1.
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
    void SetDevicePathOverride(const std::string& path) { m_override = path; }

    std::unique_ptr<platform::SerialPort> m_hComm;  // open port, or null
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

    CTraceChannel* m_pTrace;
    std::string m_programFolder;
    std::string m_override;
};
