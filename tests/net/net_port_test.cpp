// The network port against ser2net on the loopback, serving a terminal whose
// other end the test plays: bytes both ways, the line settings, servers that
// leave requests unanswered or go away, and port numbers mapped to URLs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "link/CommunicationObj.h"
#include "link/NetPort.h"
#include "platform/PortAddress.h"
#include "platform/PortNames.h"
#include "support/Scratch.h"
#include "support/Terminal.h"
#include "tests/net/NetHelpers.h"
#include "tests/net/Ser2net.h"

namespace {

using nettest::Mode;
using testsupport::NowMs;

// Every byte value, then the sequences telnet treats specially.
std::string EveryByteValue() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    all += std::string("\xFF\xFF\r\n\r\0\r\xFF\xF0\xFF\xFA\r", 13);
    return all;
}

// Everything the link reads until `count` bytes came or 10 s passed.
std::string ReadFromLink(CCommunicationObj& link, std::size_t count) {
    std::string got;
    const long long deadline = NowMs() + 10000;
    std::uint8_t buffer[260];
    while (got.size() < count && NowMs() < deadline) {
        if (link.WaitInput(100) < 0) break;
        const int n = link.ReceiveRaw(buffer, sizeof buffer);
        got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(std::max(n, 0)));
    }
    return got;
}

class NetPortThroughSer2net : public ::testing::TestWithParam<Mode> {
  protected:
    testsupport::PtyPair pty;
    testsupport::Scratch scratch{"net"};
    nettest::Ser2net server{scratch.Path(), {{pty.SlavePath(), GetParam()}}};
    nettest::RecordedTrace trace;
    CCommunicationObj link{true, &trace.channel};

    int Open(int baud) {
        return link.Open(platform::ResolvePort(1, server.At(0).Url(), scratch.Path()),
                         {baud, 'N', 8, 1});
    }
};

TEST_P(NetPortThroughSer2net, CarriesEveryByteValueBothWays) {
    ASSERT_EQ(1, Open(57600)) << *trace.text;
    const std::string all = EveryByteValue();
    ASSERT_EQ(1, link.Send(reinterpret_cast<const std::uint8_t*>(all.data()),
                           static_cast<int>(all.size())));
    EXPECT_EQ(pty.Read(all.size(), 10000), all);
    pty.Write(all);
    EXPECT_EQ(ReadFromLink(link, all.size()), all);
}

// RFC 2217 sets the server's line as the updater asks; raw TCP leaves the
// server's 19200 and says so in the trace.
TEST_P(NetPortThroughSer2net, LineSpeedIsSetOnlyOverRfc2217) {
    ASSERT_EQ(1, Open(57600)) << *trace.text;
    if (GetParam() == Mode::Rfc2217) {
        EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B57600)) << *trace.text;
        EXPECT_TRUE(
            trace.Has("line settings sent: SET-BAUDRATE 57600, SET-DATASIZE 8, SET-PARITY NONE"))
            << *trace.text;
        EXPECT_FALSE(trace.Has("BINARY")) << "BINARY not agreed: " << *trace.text;
    } else {
        // ser2net sets up its line once the connection is in.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return pty.SlaveSpeed() == static_cast<speed_t>(B19200); }, 20000));
        EXPECT_TRUE(trace.Has("raw TCP: the speed (57600 asked)")) << *trace.text;
    }
}

// The server goes away: waits for input end at once, writes fail, and the
// trace says why.
TEST_P(NetPortThroughSer2net, ServerGoneEndsWaitsAndWrites) {
    ASSERT_EQ(1, Open(9600)) << *trace.text;
    server.Kill();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return link.WaitInput(100) < 0; }, 20000));
    const std::uint8_t probe[] = {'?'};
    EXPECT_EQ(0, link.Send(probe, 1));
    EXPECT_TRUE(trace.Has("; connection closed")) << *trace.text;
}

INSTANTIATE_TEST_SUITE_P(Modes, NetPortThroughSer2net, ::testing::Values(Mode::Rfc2217, Mode::Raw),
                         [](const auto& info) {
                             return info.param == Mode::Rfc2217 ? "Rfc2217" : "RawTcp";
                         });

// A server that accepts connections and never answers (the kernel accepts
// them on the listening socket): an RFC 2217 open goes on after the answer
// time-out instead of failing or hanging, and names what was not answered.
TEST(NetPort, SilentServerIsUsedAfterTheAnswerTimeOut) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 4));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size));
    nettest::RecordedTrace trace;
    CCommunicationObj link(false, &trace.channel);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const long long start = NowMs();
    EXPECT_TRUE(link.Open(platform::ResolvePort(1, url, ""), {115200, 'N', 8, 1}));
    // Far above the answer time-out, far below a hang.
    EXPECT_LT(NowMs() - start, 20000);
    EXPECT_TRUE(trace.Has("COM-PORT-OPTION not answered")) << *trace.text;
    EXPECT_TRUE(trace.Has("BINARY to the server not agreed (no answer)")) << *trace.text;
    EXPECT_EQ(0, link.WaitInput(50));
    close(listener);
}

// ser2net in front of a pseudo-terminal leaves the modem-line requests
// unanswered (a terminal has no modem lines): named in the trace, the port
// opens and carries data. The line settings and the purge answered, the
// open does not wait out the answer time-out for the modem lines.
TEST(NetPort, UnansweredModemLineRequestsAreNamedAndTheRunGoesOn) {
    testsupport::PtyPair pty;
    testsupport::Scratch scratch("net");
    nettest::Ser2net server(scratch.Path(), {{pty.SlavePath(), Mode::Rfc2217}});
    for (int rtsDtr : {0, 1}) {
        nettest::RecordedTrace trace;
        CCommunicationObj link(true, &trace.channel);
        link.SetRtsDtr(rtsDtr);
        const long long start = NowMs();
        ASSERT_TRUE(link.Open(platform::ResolvePort(1, server.At(0).Url(), scratch.Path()),
                              {9600, 'N', 8, 1}))
            << *trace.text;
        EXPECT_LT(NowMs() - start, CNetPort::kAnswerTimeoutMs);
        const std::string dtr = rtsDtr ? "SET-CONTROL DTR ON" : "SET-CONTROL DTR OFF";
        EXPECT_TRUE(trace.Has("no answer to " + dtr + " (the requests after it were answered)"))
            << *trace.text;
        const std::uint8_t probe[] = {'?'};
        ASSERT_EQ(1, link.Send(probe, 1));
        EXPECT_EQ(pty.Read(1, 10000), "?");
    }
}

TEST(NetPort, OpenFailsCleanlyOnABadUrlOrNoServer) {
    const std::string free = std::to_string(nettest::FreeTcpPort());
    const struct {
        std::string url;
        std::string traced;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + free, "cannot connect"},
        {"socket://127.0.0.1:" + free, "cannot connect"},
        {"rfc2217://127.0.0.1", "the TCP port is missing"},
        {"socket://:4000", "the host is missing"},
        {"rfc2217://host:70000", "a number from 1 to 65535"},
        {"rfc2217://::1:4000", "[ADDRESS]:PORT"},
    };
    for (const auto& c : cases) {
        nettest::RecordedTrace trace;
        CCommunicationObj link(true, &trace.channel);
        EXPECT_FALSE(link.Open(platform::ResolvePort(1, c.url, ""), {9600, 'N', 8, 1})) << c.url;
        EXPECT_TRUE(trace.Has(c.traced)) << c.url << ": " << *trace.text;
        EXPECT_LT(link.WaitInput(10), 0) << c.url;
    }
}

// A port number maps to a network port through ports/comN in the program
// folder: a link whose target is the URL, or a file whose first line is it.
TEST(NetPortMapping, PortNumberEntryOpensTheNetworkPort) {
    testsupport::PtyPair pty;
    testsupport::Scratch scratch("net");
    nettest::Ser2net server(scratch.Path(), {{pty.SlavePath(), Mode::Raw}});
    const std::string url = server.At(0).Url();
    const std::string folder = scratch.Path() + "program/";
    std::filesystem::create_directories(folder + "ports");
    std::filesystem::create_symlink(url, folder + "ports/com7");
    ASSERT_TRUE(testsupport::WriteFile(folder + "ports/com8", url + "\r\n"));
    ASSERT_TRUE(testsupport::WriteFile(folder + "ports/com9", "not a url\n"));
    EXPECT_FALSE(platform::SerialPortExists(9, folder));
    for (int port : {7, 8}) {
        EXPECT_TRUE(platform::SerialPortExists(port, folder)) << port;
        EXPECT_EQ(platform::SerialPortDescription(platform::SerialPortPath(port, folder)),
                  "-> " + url);
        CCommunicationObj link(true, nullptr);
        ASSERT_TRUE(link.Open(platform::ResolvePort(port, "", folder), {9600, 'N', 8, 1})) << port;
        const std::uint8_t probe[] = {static_cast<std::uint8_t>('0' + port % 10)};
        ASSERT_EQ(1, link.Send(probe, 1));
        EXPECT_EQ(pty.Read(1, 10000), std::string(1, static_cast<char>(probe[0]))) << port;
    }
}

}  // namespace
