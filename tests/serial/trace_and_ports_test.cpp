// The traffic trace as a trace viewer receives it, and the mapping of COM
// port numbers to devices with ports/comN links to real pseudo-terminals.
#include <gtest/gtest.h>

#include <filesystem>

#include "SerialHelpers.h"
#include "config/TraceChannel.h"
#include "link/COM.h"
#include "link/COM_Slow.h"
#include "link/CommunicationObj.h"
#include "link/PortList.h"
#include "platform/PortAddress.h"
#include "platform/PortNames.h"
#include "support/TraceListener.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TraceListener;

TEST(TrafficTrace, WriteOfAQuestionMarkToPort3ReachesTheViewer) {
    for (int useFast : {1, 0}) {
        SCOPED_TRACE(useFast);
        const serialtest::Scratch scratch("trace" + std::to_string(useFast));
        const std::string folder = scratch.Path();
        serialtest::PtyPair pty;
        fs::create_directories(folder + "ports");
        fs::create_symlink(pty.SlavePath(), folder + "ports/com3");
        TraceListener viewer;
        CTraceChannel trace;
        ASSERT_EQ(1, trace.OpenTrace("OvekIPCTrace"));
        CCommunicationObj link(useFast != 0, &trace);
        ASSERT_TRUE(link.Open(platform::ResolvePort(3, "", folder), {115200, 'N', 8, 1}));
        const std::uint8_t probe[] = {'?'};
        EXPECT_EQ(1, link.Send(probe, 1));
        const std::string expected = "COM:3 write len=1:\n?\r\n3F \r\n";
        EXPECT_EQ(expected, viewer.Receive(expected.size()));
        EXPECT_EQ("?", pty.Read(1));

        // A chunk read: the header says "read " with its blank.
        link.SetReplyLines(1);
        pty.Write("0\r\n");
        std::uint8_t buffer[kReplyLimit];
        int len = 0;
        const long long deadline = serialtest::NowMs() + 5000;
        while (link.Receive(buffer, &len) < 1 && serialtest::NowMs() < deadline) {
        }
        EXPECT_EQ(3, len);
        const std::string read =
            "COM:3 read  len=3:\n0"
            "0d0a\r\n30 0D 0A \r\n";
        EXPECT_EQ(read, viewer.Receive(read.size()));
        trace.CloseTrace();
    }
}

TEST(TrafficTrace, BinaryBytesHighBytesAndLongBlocks) {
    auto log = std::make_shared<serialtest::TraceLog>();
    CTraceChannel trace(std::make_unique<serialtest::RecordingTransport>(log));
    trace.OpenTrace("t");
    std::array<char, kTraceTextSize> text{};
    std::array<char, kTraceItemSize> item{};

    const std::uint8_t mixed[] = {'A', 0x80, 0x1F, ' '};
    TraceTraffic(&trace, 5, 0, "read ", mixed, 4, text, item);
    TraceTraffic(&trace, 5, 1, "write", mixed, 4, text, item);
    EXPECT_EQ(
        "COM:5 read  len=4:\nA801f \r\n41 80 1F 20 \r\n"
        "COM:5 write len=4:\n41801f20\r\n41 80 1F 20 \r\n",
        log->Joined());

    // 700 bytes: the hex text is cut into pieces that each fit the 1024-byte
    // buffer and together give the whole text.
    log->texts.clear();
    std::vector<std::uint8_t> block(700);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    TraceTraffic(&trace, 1, 1, "write", block.data(), 700, text, item);
    std::string hex;
    std::string spaced;
    for (std::uint8_t b : block) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
        std::snprintf(two, sizeof two, "%02X ", b);
        spaced += two;
    }
    EXPECT_EQ("COM:1 write len=700:\n" + hex + "\r\n" + spaced + "\r\n", log->Joined());
    EXPECT_GT(log->texts.size(), 2u);
    for (const std::string& t : log->texts)
        EXPECT_LT(t.size(), static_cast<std::size_t>(kTraceTextSize));
}

TEST(PortNames, NumbersMapToDevices) {
    const serialtest::Scratch scratch("names");
    const std::string folder = scratch.Path();
    fs::create_directories(folder + "ports");
    fs::create_symlink("/dev/null", folder + "ports/com40");
    const struct {
        int port;
        std::string path;
    } cases[] = {{1, "/dev/ttyS0"},
                 {32, "/dev/ttyS31"},
                 {33, "/dev/ttyUSB0"},
                 {64, "/dev/ttyUSB31"},
                 {65, "/dev/ttyACM0"},
                 {96, "/dev/ttyACM31"},
                 {97, ""},
                 {255, ""},
                 {0, ""},
                 {-3, ""},
                 {40, folder + "ports/com40"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.path, platform::SerialPortPath(c.port, folder)) << c.port;
}

// Whatever names the device, a number, a path, a ports/comN entry or a URL,
// resolves to the one address the link opens and the messages name.
TEST(PortAddress, ResolvesNumbersPathsEntriesAndUrls) {
    const serialtest::Scratch scratch("resolve");
    const std::string folder = scratch.Path();
    fs::create_directories(folder + "ports");
    fs::create_symlink("/dev/null", folder + "ports/com40");
    fs::create_symlink("rfc2217://plc7:2001", folder + "ports/com41");
    using Kind = platform::PortAddress::Kind;
    const struct {
        int number;
        std::string given;
        Kind kind;
        std::string device;
        std::string url;
    } cases[] = {
        {3, "", Kind::kSerial, "/dev/ttyS2", ""},
        {40, "", Kind::kSerial, folder + "ports/com40", ""},
        {41, "", Kind::kNetwork, folder + "ports/com41", "rfc2217://plc7:2001"},
        {97, "", Kind::kNone, "", ""},
        {0, "", Kind::kNone, "", ""},
        // A device given is used as it is, whatever the number names.
        {40, "/dev/ttyUSB3", Kind::kSerial, "/dev/ttyUSB3", ""},
        {1, "socket://10.0.0.9:4001", Kind::kNetwork, "socket://10.0.0.9:4001",
         "socket://10.0.0.9:4001"},
        {2, folder + "ports/com41", Kind::kNetwork, folder + "ports/com41", "rfc2217://plc7:2001"},
    };
    for (const auto& c : cases) {
        const platform::PortAddress a = platform::ResolvePort(c.number, c.given, folder);
        SCOPED_TRACE(std::to_string(c.number) + " " + c.given);
        EXPECT_EQ(c.kind, a.kind);
        EXPECT_EQ(c.number, a.number);
        EXPECT_EQ(c.device, a.device);
        EXPECT_EQ(c.url, a.url);
    }
}

TEST(PortList, ListsPortLinksThatLeadToTerminals) {
    const serialtest::Scratch scratch("list");
    const std::string folder = scratch.Path();
    serialtest::PtyPair a;
    serialtest::PtyPair b;
    fs::create_directories(folder + "ports");
    fs::create_symlink(a.SlavePath(), folder + "ports/com7");
    fs::create_symlink(b.SlavePath(), folder + "ports/com120");
    fs::create_symlink(folder + "missing", folder + "ports/com8");
    std::FILE* file = std::fopen((folder + "ports/com9").c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fclose(file);

    int ports[kPortTableSize];
    EnumeratePorts(ports, folder);
    EXPECT_EQ(7, ports[7]);
    EXPECT_EQ(120, ports[120]);
    EXPECT_EQ(-1, ports[8]);  // dangling link
    EXPECT_EQ(-1, ports[9]);  // not a device
    EXPECT_EQ(-1, ports[0]);
    for (int i = 256; i < kPortTableSize; ++i) EXPECT_EQ(-1, ports[i]);
    // Every other listed entry is a real port of this machine.
    const std::vector<std::string> listed = platform::ListSerialDevices();
    for (int n = 1; n <= kHighestPort; ++n) {
        if (n == 7 || n == 120 || ports[n] == -1) continue;
        EXPECT_EQ(n, ports[n]);
        EXPECT_NE(listed.end(),
                  std::find(listed.begin(), listed.end(), platform::SerialPortPath(n, folder)));
    }
    EnumeratePorts(nullptr, folder);  // no table: nothing happens
}

TEST(CommunicationObj, OpensThroughPortLinksAndFailsOnUnresolvedNumbers) {
    const serialtest::Scratch scratch("open");
    const std::string folder = scratch.Path();
    serialtest::PtyPair pty;
    fs::create_directories(folder + "ports");
    fs::create_symlink(pty.SlavePath(), folder + "ports/com11");
    for (int useFast : {1, 0}) {
        CCommunicationObj link(useFast != 0, nullptr);
        EXPECT_EQ(useFast != 0, link.UsesLibraryPort());
        const auto open = [&](int port) {
            return link.Open(platform::ResolvePort(port, "", folder), {9600, 'N', 8, 1});
        };
        EXPECT_FALSE(open(200)) << useFast;  // maps to nothing
        EXPECT_FALSE(open(12)) << useFast;   // ports/com12 absent, ttyS11 no port
        ASSERT_TRUE(open(11)) << useFast;
        const std::uint8_t j[] = {'J', '\r', '\n'};
        EXPECT_EQ(1, link.Send(j, 3));
        EXPECT_EQ("J\r\n", pty.Read(3));
        link.Close();
    }
}

}  // namespace
