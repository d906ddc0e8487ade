/*
 * Runs a serial link over a TCP connection, either as raw bytes or through telnet with the
 * COM-PORT-OPTION. Open connects, resets the codec and the request list, and in telnet mode
 * negotiates options and line settings before it marks the port open. Every read path goes through
 * Pump, which drains the socket into m_in; in telnet mode it also decodes the stream, answers
 * negotiation and matches COM-PORT-OPTION answers to m_requests. Read and TakeData consume from
 * m_inRead, and the next Pump erases the consumed prefix. Only the first fault's text is kept, and
 * Lost closes the socket, after which reads return -1 once the buffered data is taken.
 */
#include "link/NetPort.h"

#include <algorithm>
#include <chrono>

#include "config/TraceChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0, so a deadline already past gives a zero wait rather than a negative one.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

CNetPort::~CNetPort() { Close(); }

void CNetPort::Note(const std::string& text) {
    if (m_pTrace == nullptr) return;
    m_pTrace->Trace(("Network port " + m_url + ": " + text + "\r\n").c_str());
}

void CNetPort::Fault(const std::string& what) {
    Note(what);
    // Only the first fault is kept: a later one, such as the close that follows it, is traced but
    // does not replace it.
    if (m_problem.empty()) m_problem = what;
}

void CNetPort::Lost(const std::string& why) {
    // A socket that is already closed is not reported a second time.
    if (!m_socket.IsOpen()) return;
    Fault(why + "; connection closed");
    m_socket.Close();
}

bool CNetPort::Open(const platform::PortAddress& address, const LineSettings& line) {
    // Closing first lets Open be called on an open port, and clearing the problem makes Problem()
    // report only this connection.
    Close();
    m_url = address.url;
    m_problem.clear();
    std::string error;
    if (!platform::ParseNetAddress(m_url, &m_address, &error)) {
        Fault(error);
        return false;
    }
    if (!m_socket.Connect(m_address.host, m_address.port, kConnectTimeoutMs, &error)) {
        Fault("cannot connect: " + error);
        return false;
    }
    // A fresh codec and an empty request list, so option states and answers from an earlier
    // connection cannot settle this negotiation.
    m_telnet = CTelnetCodec();
    m_requests.clear();
    DropPending();
    if (m_address.telnet) {
        NegotiateLine(line);
        // NegotiateLine loses the connection on a failed write or an overlong subnegotiation; the
        // open then fails with m_open still false.
        if (!m_socket.IsOpen()) return false;
        DropPending();  // what came before the purge is stale
    } else {
        Note("raw TCP: the speed (" + std::to_string(line.baud) +
             " asked), data format and DTR/RTS stay as the server has set its line");
    }
    // Set last: until here SendData, WaitInput and Read return -1.
    m_open = true;
    return true;
}

void CNetPort::NegotiateLine(const LineSettings& line) {
    // If this write fails, Lost has already closed the socket.
    if (!SendWire(m_telnet.OpeningRequests(true))) return;
    auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    bool settingsSent = false;
    for (;;) {
        Pump();
        if (!m_socket.IsOpen()) return;
        // Line settings go out once, as soon as the server agrees to COM-PORT-OPTION, and the
        // deadline restarts: an agreement at 900 ms still leaves a full 1000 ms for the settings'
        // answers.
        if (!settingsSent && ComPortAgreed()) {
            SendRequests(rfc2217::LineSettings(line.baud, line.parity, line.dataBits, line.stopBits,
                                               m_rtsDtr));
            settingsSent = true;
            deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
            continue;
        }
        using State = CTelnetCodec::OptionState;
        // Only an option still Asked counts as open; a refused one is settled like an agreed one.
        const bool optionsSettled = m_telnet.Local(telnet::kBinary) != State::Asked &&
                                    m_telnet.Remote(telnet::kBinary) != State::Asked &&
                                    m_telnet.Local(telnet::kComPortOption) != State::Asked;
        // Whichever comes first ends the wait; unanswered options or requests do not fail the
        // open.
        if ((optionsSettled && RequestsSettled()) || MsUntil(deadline) == 0) break;
        // Sleeps until bytes arrive or the deadline passes; the next pass's Pump reads them.
        m_socket.WaitReadable(MsUntil(deadline));
    }
    TraceUnsettled();
}

void CNetPort::TraceUnsettled() {
    using State = CTelnetCodec::OptionState;
    // Index 0 is the local side of BINARY, index 1 the remote side, in the order of binary[].
    const char* const sides[] = {"to the server", "from the server"};
    const State binary[] = {m_telnet.Local(telnet::kBinary), m_telnet.Remote(telnet::kBinary)};
    for (int i = 0; i < 2; ++i) {
        if (binary[i] != State::Yes)
            Note(std::string("BINARY ") + sides[i] + " not agreed (" +
                 (binary[i] == State::No ? "refused" : "no answer") +
                 "): CR is sent as CR NUL, the network line end rule");
    }
    const State comPort = m_telnet.Local(telnet::kComPortOption);
    if (comPort != State::Yes) {
        Note(std::string("COM-PORT-OPTION ") + (comPort == State::No ? "refused" : "not answered") +
             ": the speed, data format and DTR/RTS stay as the server has set its line");
        // Without the option no line settings were sent, so there are no requests to report.
        return;
    }
    std::string settings;
    for (const auto& r : m_requests) {
        // Settled despite this unanswered request means its rule let it be skipped, so the note
        // does not cite the time-out.
        if (!r.answered && RequestsSettled())
            Note("no answer to " + r.name + " (the requests after it were answered); going on");
        else if (!r.answered)
            Note("no answer to " + r.name + " within " + std::to_string(kAnswerTimeoutMs) +
                 " ms; going on");
        else if (!r.answerNote.empty())
            Note(r.name + ": " + r.answerNote);
        settings += (settings.empty() ? "" : ", ") + r.name;
    }
    Note("line settings sent: " + settings);
}

// Every request answered, or only SET-CONTROL left once the last request is
// answered: ser2net on a line without modem lines never answers SET-CONTROL,
// and waiting for it would cost the answer time-out at every open. The line
// settings are waited for whatever their order: ser2net may answer the purge
// before the speed when it has just reopened its device.
bool CNetPort::RequestsSettled() const {
    // With no requests sent, as in raw TCP or with the option refused, there is nothing to wait
    // for.
    if (m_requests.empty()) return true;
    // The last request must be answered even when it is SET-CONTROL; this is what lets the final
    // answer end the wait.
    if (!m_requests.back().answered) return false;
    return std::all_of(m_requests.begin(), m_requests.end(), [](const rfc2217::Request& r) {
        return r.answered || r.payload.empty() || r.payload[0] == rfc2217::kSetControl;
    });
}

bool CNetPort::ComPortAgreed() const {
    return m_telnet.Local(telnet::kComPortOption) == CTelnetCodec::OptionState::Yes;
}

void CNetPort::SendRequests(std::vector<rfc2217::Request> requests) {
    std::vector<std::uint8_t> wire;
    for (auto& r : requests) {
        // All requests go into one buffer and out in a single SendWire; they are appended in order
        // to m_requests for MatchAnswer.
        CTelnetCodec::AppendSubnegotiation(telnet::kComPortOption, r.payload, wire);
        m_requests.push_back(std::move(r));
    }
    SendWire(wire);
}

void CNetPort::Close() {
    m_socket.Close();
    // Dropping the pending data here means nothing from this connection is read after a reopen.
    DropPending();
    m_open = false;
}

void CNetPort::SetRtsDtr(bool on) {
    // The choice is kept even when it cannot be sent now, and NegotiateLine passes it with the
    // line settings at the next open.
    m_rtsDtr = on;
    if (m_open && m_socket.IsOpen() && ComPortAgreed()) SendRequests(rfc2217::ModemLines(on));
}

bool CNetPort::SendWire(const std::vector<std::uint8_t>& bytes) {
    if (!m_socket.IsOpen()) return false;
    std::string error;
    if (m_socket.SendAll(bytes.data(), static_cast<int>(bytes.size()), kWriteTimeoutMs, &error))
        return true;
    Lost("write failed: " + error);
    return false;
}

void CNetPort::Pump() {
    // Bytes already taken are erased only here, not in TakeData, so a series of small reads does
    // not shift the buffer each time.
    if (m_inRead > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inRead));
        m_inRead = 0;
    }
    std::uint8_t buffer[4096];
    int budget = kReadBudget;
    // Telnet decoding never makes more data than it takes, so reading no
    // more than the room left keeps the data waiting within kInputLimit.
    while (m_socket.IsOpen() && budget > 0 && Pending() < kInputLimit) {
        // With the full budget and 63 KB pending, room is min(4096, 65536, 65536 - 64512) = 1024.
        const int room =
            std::min({static_cast<int>(sizeof buffer), budget, kInputLimit - Pending()});
        std::string error;
        const int n = m_socket.ReadAvailable(buffer, room, &error);
        // A read error closes the socket through Lost; 0 means nothing more has arrived; both end
        // this pump.
        if (n < 0) Lost(error);
        if (n <= 0) break;
        budget -= n;
        if (!m_address.telnet) {
            m_in.insert(m_in.end(), buffer, buffer + n);
        } else {
            DecodeTelnet(buffer, n);
        }
        // Traced only while no problem is kept, so a steady stream reports this once and not at
        // every pump.
        if (Pending() >= kInputLimit && m_problem.empty())
            Fault("the server sends without pause: " + std::to_string(kInputLimit / 1024) +
                  " KB came that no reply took; the rest is not read");
    }
}

void CNetPort::DecodeTelnet(const std::uint8_t* buffer, int n) {
    std::vector<std::uint8_t> reply;
    // Comparing the count before and after Receive shows whether these bytes held an overlong
    // subnegotiation.
    const int overlong = m_telnet.OverlongSubnegotiations();
    m_telnet.Receive(buffer, n, m_in, reply);
    // No data can follow a subnegotiation that does not end: the stream
    // is of no use any more.
    if (m_telnet.OverlongSubnegotiations() != overlong) {
        Lost("the server sent a telnet subnegotiation longer than " +
             std::to_string(CTelnetCodec::kSubnegotiationLimit) + " bytes");
        return;
    }
    // Replies to the server's negotiation go out at once, during whichever read brought the
    // request.
    if (!reply.empty()) SendWire(reply);
    for (const auto& answer : m_telnet.TakeComPortAnswers())
        rfc2217::MatchAnswer(m_requests, answer);
}

void CNetPort::DropPending() {
    m_in.clear();
    m_inRead = 0;
}

int CNetPort::TakeData(std::uint8_t* out, int capacity) {
    // The bytes stay in m_in until the next Pump erases them.
    const int count = std::min(capacity, Pending());
    std::copy_n(m_in.begin() + static_cast<std::ptrdiff_t>(m_inRead), count, out);
    m_inRead += static_cast<std::size_t>(count);
    return count;
}

int CNetPort::SendData(const std::uint8_t* data, int len) {
    // Returns 1 on success rather than a byte count, and -1 before a successful Open or after a
    // failed write.
    if (!m_open) return -1;
    std::vector<std::uint8_t> wire;
    if (m_address.telnet)
        m_telnet.Encode(data, len, wire);
    else
        wire.assign(data, data + len);
    return SendWire(wire) ? 1 : -1;
}

int CNetPort::Write(const std::uint8_t* data, int len) {
    // A new command: what arrived before it is stale, as a local port's
    // cleared input queue.
    Pump();
    // Pumping first drains what the socket already holds, so those bytes are dropped too and not
    // read as this command's reply.
    DropPending();
    return SendData(data, len);
}

// Unlike Write, this keeps the pending input, so replies to lines already sent remain to be read.
int CNetPort::WriteAhead(const std::uint8_t* data, int len) { return SendData(data, len); }

int CNetPort::WaitInput(int timeoutMs) {
    if (!m_open) return -1;
    // A negative time-out is treated as 0. The deadline is fixed here, so each pass waits only for
    // the time left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (Pending() > 0) return 1;
        if (!m_socket.IsOpen()) return -1;
        // Telnet commands alone are no input: wait on for data.
        const int ready = m_socket.WaitReadable(MsUntil(deadline));
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        Pump();
    }
}

int CNetPort::Read(std::uint8_t* buffer, int capacity) {
    if (!m_open) return -1;
    Pump();
    const int count = TakeData(buffer, capacity);
    if (count > 0) return count;
    // 0 means nothing yet on a live connection; -1 only once the socket is closed and no data is
    // left.
    return m_socket.IsOpen() ? 0 : -1;
}
