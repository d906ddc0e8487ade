// The telnet framing and the RFC 2217 requests without a network: escaping,
// option negotiation, subnegotiations cut at any byte, answer matching, and
// the URLs of network ports.
#include <gtest/gtest.h>

#include "link/Rfc2217.h"
#include "link/TelnetCodec.h"
#include "platform/NetAddress.h"

namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;
using State = CTelnetCodec::OptionState;

// Feeds `in` one byte at a time (every cut point at once) and returns the data.
Bytes FeedBytewise(CTelnetCodec& codec, const Bytes& in, Bytes* reply = nullptr) {
    Bytes data, answers;
    for (std::uint8_t b : in) codec.Receive(&b, 1, data, answers);
    if (reply != nullptr) *reply = answers;
    return data;
}

TEST(TelnetCodec, DataWithIacIsDoubledOnTheWayOutAndUndoubledOnTheWayIn) {
    CTelnetCodec codec;
    codec.OpeningRequests(false);
    Bytes reply;
    FeedBytewise(codec, {kIac, kDo, kBinary, kIac, kWill, kBinary}, &reply);
    EXPECT_TRUE(reply.empty()) << "answers to our own requests are not answered again";
    const Bytes data = {'a', kIac, '\r', 0, kIac, kIac, '\r', '\n'};
    Bytes wire;
    codec.Encode(data.data(), static_cast<int>(data.size()), wire);
    EXPECT_EQ(wire, (Bytes{'a', kIac, kIac, '\r', 0, kIac, kIac, kIac, kIac, '\r', '\n'}));
    CTelnetCodec peer;
    peer.OpeningRequests(false);
    FeedBytewise(peer, {kIac, kDo, kBinary, kIac, kWill, kBinary});
    EXPECT_EQ(FeedBytewise(peer, wire), data);
}

// Until the server agrees to BINARY, a CR goes as CR NUL and a received
// CR NUL is a CR.
TEST(TelnetCodec, WithoutBinaryCrTravelsAsCrNul) {
    CTelnetCodec codec;
    codec.OpeningRequests(false);
    const Bytes data = {'\r', '\n', '\r', 'x'};
    Bytes wire;
    codec.Encode(data.data(), static_cast<int>(data.size()), wire);
    EXPECT_EQ(wire, (Bytes{'\r', 0, '\n', '\r', 0, 'x'}));
    EXPECT_EQ(FeedBytewise(codec, {'\r', 0, '\r', '\n', 0}), (Bytes{'\r', '\r', '\n', 0}));
}

TEST(TelnetCodec, NegotiationAgreesToWhatASerialLineNeedsAndRefusesTheRest) {
    const struct {
        Bytes in;
        Bytes reply;
    } cases[] = {
        // The server asks first: agreed once, not again on a repeat.
        {{kIac, kDo, kComPortOption, kIac, kDo, kComPortOption}, {kIac, kWill, kComPortOption}},
        {{kIac, kWill, kSuppressGoAhead}, {kIac, kDo, kSuppressGoAhead}},
        // ECHO (1) and LINEMODE (34) mean nothing here.
        {{kIac, kDo, 1}, {kIac, kWont, 1}},
        {{kIac, kWill, 1}, {kIac, kDont, 1}},
        {{kIac, kDo, 34}, {kIac, kWont, 34}},
        // The server asks for COM-PORT-OPTION on its side: not a client's option.
        {{kIac, kWill, kComPortOption}, {kIac, kDont, kComPortOption}},
        // Agreed, then withdrawn: acknowledged once.
        {{kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kDont, kBinary},
         {kIac, kWill, kBinary, kIac, kWont, kBinary}},
    };
    for (const auto& c : cases) {
        CTelnetCodec codec;
        Bytes reply;
        EXPECT_TRUE(FeedBytewise(codec, c.in, &reply).empty());
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(TelnetCodec, RefusalOfOurRequestIsRecordedWithoutAnAnswer) {
    CTelnetCodec codec;
    const Bytes opening = codec.OpeningRequests(true);
    EXPECT_EQ(opening,
              (Bytes{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead, kIac,
                     kDo, kSuppressGoAhead, kIac, kWill, kComPortOption}));
    EXPECT_EQ(codec.Local(kComPortOption), State::Asked);
    Bytes reply;
    FeedBytewise(codec, {kIac, kDont, kComPortOption, kIac, kWont, kBinary}, &reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(codec.Local(kComPortOption), State::No);
    EXPECT_EQ(codec.Remote(kBinary), State::No);
    EXPECT_EQ(codec.Local(kBinary), State::Asked);
}

// A speed answer whose value holds 0xFF (doubled inside the subnegotiation),
// around data, cut at every byte; other options' subnegotiations are dropped.
TEST(TelnetCodec, ComPortAnswersAreCollectedFromSubnegotiations) {
    CTelnetCodec codec;
    Bytes wire = {'x'};
    CTelnetCodec::AppendSubnegotiation(kComPortOption, {101, 0, 1, 0xFF, 0x10}, wire);
    CTelnetCodec::AppendSubnegotiation(24, {0, 'v', 't'}, wire);  // TERMINAL-TYPE
    wire.push_back('y');
    EXPECT_EQ(wire[7], kIac);
    EXPECT_EQ(wire[8], kIac);
    EXPECT_EQ(FeedBytewise(codec, wire), (Bytes{'x', 'y'}));
    EXPECT_EQ(codec.TakeComPortAnswers(), (std::vector<Bytes>{{101, 0, 1, 0xFF, 0x10}}));
    EXPECT_TRUE(codec.TakeComPortAnswers().empty());
}

// A subnegotiation past the limit is not kept, however long it goes on; the
// stream after its end is read as before.
TEST(TelnetCodec, OverlongSubnegotiationIsDroppedAndCostsNoMemory) {
    CTelnetCodec codec;
    Bytes wire;
    CTelnetCodec::AppendSubnegotiation(kComPortOption, Bytes(1 << 20, 101), wire);
    CTelnetCodec::AppendSubnegotiation(kComPortOption, {105, 8}, wire);
    wire.push_back('z');
    Bytes data, reply;
    codec.Receive(wire.data(), static_cast<int>(wire.size()), data, reply);
    EXPECT_EQ(data, Bytes{'z'});
    EXPECT_EQ(codec.OverlongSubnegotiations(), 1);
    EXPECT_EQ(codec.TakeComPortAnswers(), (std::vector<Bytes>{{105, 8}}));
}

TEST(Rfc2217, LineSettingsAreEncodedAsTheProtocolSays) {
    const auto r = rfc2217::LineSettings(115200, 'E', 7, 2, true);
    std::vector<Bytes> payloads;
    std::vector<std::string> names;
    for (const auto& q : r) {
        payloads.push_back(q.payload);
        names.push_back(q.name);
    }
    EXPECT_EQ(payloads,
              (std::vector<Bytes>{
                  {1, 0x00, 0x01, 0xC2, 0x00}, {2, 7}, {3, 3}, {4, 2}, {5, 8}, {5, 11}, {12, 3}}));
    EXPECT_EQ(names[2], "SET-PARITY EVEN");
    EXPECT_EQ(names[4], "SET-CONTROL DTR ON");
    EXPECT_EQ(rfc2217::ModemLines(false)[1].name, "SET-CONTROL RTS OFF");
}

TEST(Rfc2217, AnswersAreMatchedToTheirRequest) {
    auto r = rfc2217::LineSettings(9600, 'N', 8, 1, false);
    // An answer about RTS is not the answer to the DTR request.
    EXPECT_TRUE(rfc2217::MatchAnswer(r, {105, 12}));
    EXPECT_FALSE(r[4].answered);
    EXPECT_TRUE(r[5].answered);
    EXPECT_FALSE(rfc2217::MatchAnswer(r, {105, 11})) << "RTS was answered already";
    // The server chose another speed: noted.
    EXPECT_TRUE(rfc2217::MatchAnswer(r, {101, 0, 0, 0x4B, 0x00}));
    EXPECT_EQ(r[0].answerNote, "the server uses 19200");
    // Notifications (NOTIFY-LINESTATE, NOTIFY-MODEMSTATE) answer nothing.
    EXPECT_FALSE(rfc2217::MatchAnswer(r, {106, 0x60}));
    EXPECT_FALSE(rfc2217::MatchAnswer(r, {107, 0x30}));
    EXPECT_FALSE(rfc2217::MatchAnswer(r, {5, 8})) << "a client's code is no answer";
    EXPECT_TRUE(rfc2217::MatchAnswer(r, {112, 3}));
    EXPECT_TRUE(r.back().answered);
}

TEST(NetAddress, UrlsAreParsedOrRefusedWithAReason) {
    const struct {
        const char* url;
        bool ok;
        bool telnet = false;
        const char* host = "";
        int port = 0;
    } cases[] = {
        {"rfc2217://plc-server:2001", true, true, "plc-server", 2001},
        {"RFC2217://10.0.0.7:4001/", true, true, "10.0.0.7", 4001},
        {"socket://127.0.0.1:65535", true, false, "127.0.0.1", 65535},
        {"socket://[fe80::1]:23", true, false, "fe80::1", 23},
        {"rfc2217://host", false},
        {"rfc2217://host:", false},
        {"rfc2217://host:0", false},
        {"rfc2217://host:65536", false},
        {"rfc2217://host:12a", false},
        {"rfc2217://:2001", false},
        {"rfc2217://fe80::1:23", false},
        {"rfc2217://[fe80::1]23", false},
        {"socket://host name:23", false},
        {"socket://user@host:23", false},
        {"telnet://host:23", false},
        {"/dev/ttyUSB0", false},
    };
    for (const auto& c : cases) {
        platform::NetAddress a;
        std::string error;
        EXPECT_EQ(platform::ParseNetAddress(c.url, &a, &error), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(a.telnet, c.telnet) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
    }
}

}  // namespace
