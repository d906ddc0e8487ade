#pragma once
// The network port: a serial line on a device server, reached over TCP and
// named by a URL (see platform/NetAddress.h). With rfc2217:// it speaks
// telnet with the COM-PORT-OPTION and sets the server's line as a local port
// is set (speed, data format, DTR/RTS, buffers purged on open); with
// socket:// the bytes go as they are and the line stays as the server set it.
// Reads take only what has arrived, as the library port's do. Its notes on
// the connection go to the trace channel; the traffic is traced by the link.
#include <cstdint>
#include <string>
#include <vector>

#include "link/LinkPort.h"
#include "link/Rfc2217.h"
#include "link/TelnetCodec.h"
#include "platform/NetAddress.h"
#include "platform/TcpSocket.h"

class CTraceChannel;

class CNetPort : public ILinkPort {
  public:
    // A connect that takes longer fails the open ("Comm port open Error!").
    static constexpr int kConnectTimeoutMs = 5000;
    // How long an open waits for the server's answers to the telnet options
    // and line settings; what is still unanswered then is traced, and the
    // port is used as it is (some servers never answer some requests). The
    // answer to the last request ends the wait at once.
    static constexpr int kAnswerTimeoutMs = 1000;
    // A write the server does not take within this ends the connection.
    static constexpr int kWriteTimeoutMs = 5000;
    // At most this much received data waits to be read; a server that sends
    // more than the link takes is read no further until the link catches up
    // (TCP holds the rest back), so memory stays bounded whatever it sends.
    static constexpr int kInputLimit = 64 * 1024;
    // At most this many bytes are taken from the connection at a time, so a
    // server that never stops sending cannot keep a read from returning.
    static constexpr int kReadBudget = 64 * 1024;

    explicit CNetPort(CTraceChannel* trace) : m_pTrace(trace) {}
    ~CNetPort() override;
    CNetPort(const CNetPort&) = delete;
    CNetPort& operator=(const CNetPort&) = delete;

    // Connects to the address's URL.
    bool Open(const platform::PortAddress& address, const LineSettings& line) override;
    void Close() override;
    // Data that arrived before a new command is stale and dropped.
    int Write(const std::uint8_t* data, int len) override;
    int WriteAhead(const std::uint8_t* data, int len) override;
    int WaitInput(int timeoutMs) override;
    int Read(std::uint8_t* buffer, int capacity) override;
    void SetRtsDtr(bool on) override;
    std::string Problem() const override { return m_problem; }

  private:
    void NegotiateLine(const LineSettings& line);
    void TraceUnsettled();
    // Reads everything that has arrived: data into m_in, negotiation
    // answered, COM-PORT-OPTION answers matched to the requests.
    void Pump();
    // Telnet bytes from the server: data to m_in, negotiation answered,
    // COM-PORT-OPTION answers matched to the requests.
    void DecodeTelnet(const std::uint8_t* buffer, int n);
    bool SendWire(const std::vector<std::uint8_t>& bytes);
    int SendData(const std::uint8_t* data, int len);
    void SendRequests(std::vector<rfc2217::Request> requests);
    void Lost(const std::string& why);
    // Traces the problem and keeps the first one for Problem().
    void Fault(const std::string& what);
    void Note(const std::string& text);
    int TakeData(std::uint8_t* out, int capacity);
    int Pending() const { return static_cast<int>(m_in.size() - m_inRead); }
    void DropPending();
    bool ComPortAgreed() const;
    bool RequestsSettled() const;

    CTraceChannel* m_pTrace;
    bool m_open = false;
    bool m_rtsDtr = false;
    std::string m_url;
    std::string m_problem;
    platform::NetAddress m_address;
    platform::TcpSocket m_socket;
    CTelnetCodec m_telnet;
    std::vector<rfc2217::Request> m_requests;
    std::vector<std::uint8_t> m_in;  // data received; read up to m_inRead
    std::size_t m_inRead = 0;
};
