#pragma once
// What the library port (CCOM) and the OS port (CCOM_Slow) share: the
// operations the link forwards, and the reply collection and traffic trace
// state that both keep the same way.
#include <array>
#include <cstdint>
#include <string>

#include "link/ReplyCompletion.h"
#include "link/TrafficTrace.h"

class CTraceChannel;

class CPortBase {
  public:
    explicit CPortBase(CTraceChannel* trace) : m_pTrace(trace) {}
    virtual ~CPortBase() = default;
    CPortBase(const CPortBase&) = delete;
    CPortBase& operator=(const CPortBase&) = delete;

    virtual int Open(int port, int baud, char parity, int dataBits, int stopBits) = 0;
    virtual void Close() = 0;
    // A new command: the reply collected so far is dropped, then Write.
    int Send(const std::uint8_t* data, int len) {
        m_acc.Empty();
        return Write(data, len);
    }
    virtual int Write(const std::uint8_t* data, int len) = 0;
    // Writes behind what is still on its way: neither the reply collected so
    // far nor the port's queues are cleared.
    virtual int SendAhead(const std::uint8_t* data, int len) = 0;
    // 1 when received bytes wait, 0 after timeoutMs without any, < 0 when
    // the port is not open or gone.
    virtual int WaitInput(int timeoutMs) = 0;
    // One chunk as read (traced), without the completion rule: several
    // echoes of lines sent ahead may come in one chunk. Bytes read, or 0.
    virtual int ReceiveRaw(std::uint8_t* buffer, int capacity) = 0;
    virtual int Receive(std::uint8_t* buffer, int* len) = 0;
    virtual void SetRtsDtr(int flag) = 0;
    virtual void SetDevicePathOverride(const std::string& path) = 0;
    // What went wrong with the connection under the port, in the system's
    // words, since it was last opened; "" when nothing did (a local port
    // tells its own through its open).
    virtual std::string Problem() const { return {}; }

    void SetBinaryReply(int flag) { m_bBinary = flag; }
    void SetReplyLines(int n) { m_nReplyLines = n; }
    bool IsReplyComplete(int* n) { return m_acc.IsReplyComplete(m_bBinary, m_nReplyLines, n); }
    // Every byte a port reads passes its trace: counted here for all ports.
    void TraceTraffic(const char* direction, const std::uint8_t* data, int len) {
        if (direction[0] == 'r' && len > 0) m_nBytesRead += len;
        ::TraceTraffic(m_pTrace, m_nPort, m_bBinary, direction, data, len, m_traceText,
                       m_traceItem);
    }

    std::array<std::uint8_t, kChunkSize> m_chunk{};
    CReplyAccumulator m_acc;  // m_reply, m_replyLen, m_lineScratch
    std::array<char, kTraceTextSize> m_traceText{};
    std::array<char, kTraceItemSize> m_traceItem{};
    int m_bBinary = 0;
    int m_bRtsDtr = 0;
    int m_nPort = 0;
    int m_nReplyLines = 1;
    long long m_nBytesRead = 0;  // since the port was made

  protected:
    CTraceChannel* m_pTrace;
};
