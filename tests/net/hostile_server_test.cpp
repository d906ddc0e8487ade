// Network servers that misbehave (tests/net/hostile_server.py on the
// loopback): silent, endless negotiation, endless data, a connection closed or
// reset at once, a stall inside a RAM load, replies cut short inside a RAM load
// (another reader taking the rest). Whatever the server does, the
// updater ends on its own within a minute, with a failure status and a line
// that says what the connection met, and its memory stays bounded.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/E2eSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

// Peak resident memory is judged in the normal build only: under
// AddressSanitizer the shadow memory and the freed-memory quarantine make the
// figure say nothing about the updater's own buffers (an unbounded buffer
// still ends there in an allocation failure, which the exit status catches).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kJudgeMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif
#else
constexpr bool kJudgeMemory = true;
#endif
constexpr long kMemoryCapKb = 64 * 1024;

struct HostileCase {
    const char* mode;      // the server's behaviour
    const char* scheme;    // rfc2217 or socket
    const char* expected;  // the updater's words for it
    // Other words that are as true (nullptr: none). A server that closes at
    // once ends in a reset instead when the updater's first bytes reach the
    // closed socket before the updater reads the end of the stream.
    const char* alsoTrue = nullptr;
};

class HostileServer : public ::testing::TestWithParam<HostileCase> {};

// The peak resident size /usr/bin/time printed, in KB (-1 when missing).
long PeakKb(const std::string& output) {
    const auto at = output.find("peak-rss-kb=");
    return at == std::string::npos ? -1 : std::stol(output.substr(at + 12));
}

TEST_P(HostileServer, EndsOnItsOwnWithAReasonAndBoundedMemory) {
    const HostileCase& c = GetParam();
    const std::string name = std::string(c.mode) + "_" + c.scheme;
    e2e::Workspace ws("Hostile_" + name);
    ws.firmware = e2e::MakeFirmware("LPC1768", 20000, 5);
    ASSERT_TRUE(ws.PackImage(ws.firmware));

    std::vector<std::string> server = {
        "/usr/bin/python3", std::string(FU_SOURCE_DIR) + "tests/net/hostile_server.py", c.mode};
    std::vector<std::string> cliOptions;
    std::unique_ptr<Process> sim;
    if (std::string(c.mode).find("-in-load") != std::string::npos) {
        // Shortcut: the fault is inside a RAM load, so the PLC starts in its
        // bootloader; how the bootloader is entered does not matter here.
        sim = std::make_unique<Process>(std::vector<std::string>{Bin("plcsim"), "--cpu", "LPC1768",
                                                                 "--start", "bootloader", "--baud",
                                                                 "115200", "--split", "random"});
        ASSERT_TRUE(sim->WaitFor("\n", 30s));
        server.push_back(sim->Output().substr(0, sim->Output().find('\n')));
        cliOptions = {"--isp-command", "off"};
    }
    Process peer(server);
    ASSERT_TRUE(peer.WaitFor("\n", 30s)) << peer.Output();
    const std::string url =
        std::string(c.scheme) + "://127.0.0.1:" + peer.Output().substr(0, peer.Output().find('\n'));

    std::vector<std::string> argv = {
        "/usr/bin/time", "-f",     "peak-rss-kb=%M", Bin("flashupdate-cli"),
        "--device",      url,      "--folder",       ws.folder,
        "--image",       "fw.img", "--baud",         "115200"};
    argv.insert(argv.end(), cliOptions.begin(), cliOptions.end());
    Process cli(argv);
    // Wait kills after the limit and then reports 128 + the signal.
    const int status = cli.Wait(60s);
    const std::string& out = cli.Output();
    EXPECT_GE(status, 1) << out;
    EXPECT_LT(status, 128) << "killed or aborted\n" << out;
    EXPECT_EQ(out.find("Update Succeed"), std::string::npos) << out;
    const bool told = out.find(c.expected) != std::string::npos ||
                      (c.alsoTrue != nullptr && out.find(c.alsoTrue) != std::string::npos);
    EXPECT_TRUE(told) << out;
    const long peak = PeakKb(out);
    ASSERT_GT(peak, 0) << out;
    RecordProperty("peak_rss_kb", std::to_string(peak));
    if (kJudgeMemory) {
        EXPECT_LT(peak, kMemoryCapKb) << out;
    }
}

// What the updater says: the connection's problem in the system's words, or,
// for a server that only goes quiet, the run's own failure.
const HostileCase kCases[] = {
    {"silent", "rfc2217", "Update Failed!"},
    {"silent", "socket", "Update Failed!"},
    {"negotiation", "rfc2217", "the server sent a telnet subnegotiation longer than 1024 bytes"},
    {"data", "rfc2217", "the server sends without pause"},
    {"data", "socket", "the server sends without pause"},
    {"close", "rfc2217", "flashupdate-cli: cannot open rfc2217://"},
    {"close", "socket", "the server closed the connection", "Connection reset by peer"},
    {"reset", "socket", "Connection reset by peer"},
    {"stall-in-load", "socket", "failed: program"},
    // Bytes of replies come, whole replies do not: the run says where they went.
    {"steal-in-load", "socket", "Replies from the PLC went missing: "},
};

INSTANTIATE_TEST_SUITE_P(Net, HostileServer, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = std::string(info.param.mode) + "_" + info.param.scheme;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

}  // namespace
