#pragma once
// Telnet framing of a network serial port's byte stream (RFC 854): data
// bytes with 0xFF (IAC) doubled, the option negotiation (RFC 855) for BINARY
// (RFC 856), SUPPRESS-GO-AHEAD (RFC 858) and COM-PORT-OPTION (RFC 2217), and
// the COM-PORT-OPTION subnegotiations that carry the server's answers.
// No I/O: bytes in, data and answers out.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kNul = 0;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;

}  // namespace telnet

class CTelnetCodec {
  public:
    // Where an option stands on one side: not asked or refused, asked by us
    // and not yet answered, or agreed.
    enum class OptionState { No, Asked, Yes };

    // The client's opening requests: BINARY and SUPPRESS-GO-AHEAD both ways,
    // and our side of COM-PORT-OPTION when `comPort`.
    std::vector<std::uint8_t> OpeningRequests(bool comPort);

    // Takes bytes from the server: data bytes are appended to `data`, the
    // negotiation answers the server must get to `reply`. The payloads of
    // complete COM-PORT-OPTION subnegotiations wait in TakeComPortAnswers.
    void Receive(const std::uint8_t* in, int len, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& reply);
    // Data for the wire: IAC doubled and, while the server has not agreed to
    // receive BINARY, a CR followed by NUL (the network line end rule).
    void Encode(const std::uint8_t* data, int len, std::vector<std::uint8_t>& out) const;
    // IAC SB option payload IAC SE, IAC doubled inside the payload.
    static void AppendSubnegotiation(std::uint8_t option, const std::vector<std::uint8_t>& payload,
                                     std::vector<std::uint8_t>& out);

    std::vector<std::vector<std::uint8_t>> TakeComPortAnswers();

    // The longest subnegotiation kept: a COM-PORT-OPTION answer is a few
    // bytes. A longer one is read to its end and dropped, so a server that
    // never ends one costs no memory.
    static constexpr std::size_t kSubnegotiationLimit = 1024;
    // Subnegotiations that passed the limit so far (counted when they do).
    int OverlongSubnegotiations() const { return m_overlong; }

    // Our side of an option (we send it: WILL), and the server's side (it
    // sends: DO from us).
    OptionState Local(std::uint8_t option) const { return m_local[option]; }
    OptionState Remote(std::uint8_t option) const { return m_remote[option]; }

  private:
    enum class Stage { Data, Iac, Option, Sub, SubIac };
    static bool LocalSupported(std::uint8_t option);
    static bool RemoteSupported(std::uint8_t option);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void AppendSub(std::uint8_t b);
    void EndSubnegotiation();

    OptionState m_local[256] = {};
    OptionState m_remote[256] = {};
    Stage m_stage = Stage::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false;  // a CR came while the server sends as a network terminal
    std::vector<std::uint8_t> m_sub;
    bool m_subOverlong = false;  // the one under way passed kSubnegotiationLimit
    int m_overlong = 0;
    std::vector<std::vector<std::uint8_t>> m_comPortAnswers;
};
