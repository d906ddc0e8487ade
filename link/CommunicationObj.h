#pragma once
// The serial link: the port in use under it (the serial port chosen at
// construction, or a network port while the address opened is one), and
// above the port what every port shares: the reply collected until it is
// complete (text lines or a binary frame) and the traffic trace of every
// block written and every chunk read.
#include <array>
#include <cstdint>
#include <memory>

#include "link/LinkPort.h"
#include "link/ReplyCompletion.h"
#include "link/TrafficTrace.h"
#include "platform/PortAddress.h"

class CNetPort;
class CTraceChannel;

class CCommunicationObj {
  public:
    // useLibraryPort: the library port CCOM, else the OS-API port CCOM_Slow
    // (comm_fast=no). trace may be null (no traffic trace).
    CCommunicationObj(bool useLibraryPort, CTraceChannel* trace);
    ~CCommunicationObj();
    CCommunicationObj(const CCommunicationObj&) = delete;
    CCommunicationObj& operator=(const CCommunicationObj&) = delete;

    // Opens the device the address names (a network port for a URL); the
    // reply collected so far is dropped. True when opened.
    bool Open(const platform::PortAddress& address, const LineSettings& line);
    void Close();
    bool IsOpen() const { return m_open; }
    // The address of the last Open, whether it opened or not.
    const platform::PortAddress& Address() const { return m_address; }

    // A new command: the reply collected so far is dropped, then the bytes
    // are written. 1 written, 0 failed.
    int Send(const std::uint8_t* data, int len);
    // Writes behind bytes still on their way (send-ahead): the reply collected
    // so far and the port's queues are kept, unlike Send.
    int SendAhead(const std::uint8_t* data, int len);
    // Reads one chunk into the reply being collected. When that completes a
    // reply shorter than kReplyLimit it is copied to `buffer` (at least
    // kReplyLimit bytes) and its length returned and set in *len; a lone "?"
    // gives 0. Otherwise -1 (*len 0): nothing came, or no reply is complete.
    int Receive(std::uint8_t* buffer, int* len);
    // Waits at most timeoutMs for received bytes: 1 some wait, 0 none came,
    // < 0 no open port (the caller then waits on its own).
    int WaitInput(int timeoutMs);
    // One chunk as read, without the completion rule (send-ahead: the caller
    // pairs the echoes with the lines). Bytes read, or 0.
    int ReceiveRaw(std::uint8_t* buffer, int capacity);

    // The completion rule for the replies that follow: binary frames (also
    // traced in hex) and how many lines a text reply has.
    void SetBinaryReply(int flag) { m_binary = flag; }
    void SetReplyLines(int n) { m_replyLines = n; }
    void SetRtsDtr(int flag);
    // Bytes read so far through any port, whole replies or not.
    long long BytesRead() const { return m_bytesRead; }
    // The reply being collected (for the tests of the completion rule).
    const CReplyAccumulator& Collected() const { return m_acc; }
    bool UsesLibraryPort() const { return m_libraryPort; }
    // The port in use, for an exchange that takes the line over from the
    // reply collection (the flashing program's frames); null before an open.
    ILinkPort* Port() { return m_port; }

    // True while the port in use is a network port (the last Open's address
    // named one).
    bool IsNetworkPort() const;
    // What went wrong with the connection of a network port since it was
    // opened, in the system's words; "" for a local port or when nothing did.
    std::string Problem() const { return m_port->Problem(); }

  private:
    int Written(int result, const std::uint8_t* data, int len);
    void Trace(const char* direction, const std::uint8_t* data, int len);

    std::unique_ptr<ILinkPort> m_serial;
    std::unique_ptr<CNetPort> m_network;  // made on the first network open
    ILinkPort* m_port = nullptr;          // the port in use: the serial or the network port
    CTraceChannel* m_pTrace = nullptr;
    platform::PortAddress m_address;
    bool m_libraryPort = true;
    bool m_open = false;
    bool m_rtsDtr = false;
    int m_binary = 0;
    int m_replyLines = 1;
    long long m_bytesRead = 0;
    CReplyAccumulator m_acc;
    std::array<std::uint8_t, kChunkSize> m_chunk{};
    std::array<char, kTraceTextSize> m_traceText{};
    std::array<char, kTraceItemSize> m_traceItem{};
};
