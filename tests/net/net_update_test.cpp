// Whole updates through ser2net on the loopback: flashupdate-cli opens a
// network port (RFC 2217 or raw TCP) that ser2net serves from plcsim's
// pseudo-terminal. The simulated flash starts with old firmware, and the
// whole flash is compared afterwards: the image, then erased bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "support/TraceListener.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/net/Ser2net.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;
using nettest::Mode;

const char* const kSuccess = "[OK] Update Succeed,plase reset the power for PLC!";
const char* const kFailed = "Update Failed!";

struct Plc {
    std::unique_ptr<Process> sim;
    std::string pty;
    std::string dump;
};

class UpdateThroughSer2net : public ::testing::Test {
  protected:
    void SetUp() override {
        ws = std::make_unique<e2e::Workspace>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Old firmware in the flash, with the valid vector checksum that lets
        // the chip start it: every byte of it must be gone afterwards.
        const auto old = e2e::ExpectedFlash("LPC1768", e2e::MakeFirmware("LPC1768", 96 * 1024, 98));
        ASSERT_TRUE(testsupport::WriteFile(ws->folder + "old.bin", old));
    }

    void PackImage(int size) {
        ws->firmware = e2e::MakeFirmware("LPC1768", size, 21);
        ASSERT_TRUE(ws->PackImage(ws->firmware));
    }

    // plcsim with the old firmware loaded; its terminal path. Its traffic log
    // (--verbose) goes to `logFile` when one is given.
    Plc& StartPlc(std::vector<std::string> options, const std::string& logFile = "") {
        Plc plc;
        plc.dump = ws->folder + "dump" + std::to_string(plcs.size()) + ".bin";
        std::vector<std::string> argv = {Bin("plcsim"),          "--cpu",  "LPC1768", "--load",
                                         ws->folder + "old.bin", "--dump", plc.dump};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!logFile.empty())
            argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>" + logFile, "sh"});
        plc.sim = std::make_unique<Process>(argv);
        EXPECT_TRUE(plc.sim->WaitFor("\n", 30s));
        plc.pty = plc.sim->Output().substr(0, plc.sim->Output().find('\n'));
        plcs.push_back(std::move(plc));
        return plcs.back();
    }

    std::unique_ptr<Process> StartCli(const std::string& devices,
                                      std::vector<std::string> options) {
        std::vector<std::string> argv = {Bin("flashupdate-cli"),
                                         "--device",
                                         devices,
                                         "--folder",
                                         ws->folder,
                                         "--image",
                                         "fw.img"};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Process>(argv);
    }

    // Ends the simulator and compares its whole flash with the image.
    void ExpectFlashed(Plc& plc) {
        plc.sim->Signal(SIGTERM);
        ASSERT_EQ(plc.sim->Wait(60s), 0) << plc.sim->Output();
        EXPECT_NE(plc.sim->Output().find("vector checksum: valid"), std::string::npos);
        const auto dump = testsupport::ReadBytes(plc.dump);
        const auto expected = e2e::ExpectedFlash("LPC1768", ws->firmware);
        ASSERT_GT(dump.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dump.begin()))
            << "flash differs from the image";
        const auto firstUnerased =
            std::find_if(dump.begin() + static_cast<long>(expected.size()), dump.end(),
                         [](std::uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(firstUnerased, dump.end())
            << "flash byte left at " << (firstUnerased - dump.begin()) << " beyond the image";
    }

    std::unique_ptr<e2e::Workspace> ws;
    std::vector<Plc> plcs;
};

// Shortcut: the PLC starts in its bootloader and is not paced, since this
// is about the network port and its default block layout, not the entry.
// A network port uses the large loads and 4 KB copies unless told otherwise.
TEST_F(UpdateThroughSer2net, OnePlcInEachMode) {
    PackImage(40000);
    const struct {
        Mode mode;
        std::vector<std::string> options;
        const char* ramLoad;  // the first RAM load's command
    } cases[] = {
        {Mode::Rfc2217, {}, "W 268435968 4096"},
        {Mode::Raw, {}, "W 268435968 4096"},
        {Mode::Rfc2217, {"--no-large-blocks"}, "W 268435968 512"},
    };
    for (const auto& c : cases) {
        plcs.clear();
        Plc& plc = StartPlc({"--start", "bootloader"});
        nettest::Ser2net server(ws->folder, {{plc.pty, c.mode}});
        const std::string url = server.At(0).Url();
        std::vector<std::string> options = {"--isp-command", "off", "--baud", "115200", "-v"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto cli = StartCli(url, options);
        EXPECT_EQ(cli->Wait(300s), 0) << url << "\n" << cli->Output() << server.Log();
        const std::string& out = cli->Output();
        EXPECT_NE(out.find(kSuccess), std::string::npos) << out;
        EXPECT_NE(out.find(c.ramLoad), std::string::npos) << c.ramLoad;
        EXPECT_EQ(out.find("the default on a network port") != std::string::npos,
                  c.options.empty());
        ExpectFlashed(plc);
    }
}

// Three PLCs at once, one updater process each, through three connections
// of one ser2net in both modes; the report names each network port.
TEST_F(UpdateThroughSer2net, SeveralPlcsAtOnce) {
    PackImage(20000);
    std::vector<nettest::Served> served;
    for (Mode mode : {Mode::Rfc2217, Mode::Raw, Mode::Rfc2217})
        served.push_back({StartPlc({"--start", "bootloader"}).pty, mode});
    nettest::Ser2net server(ws->folder, served);
    const std::string report = ws->folder + "report.jsonl";
    auto cli = StartCli(server.At(0).Url() + "," + server.At(1).Url() + "," + server.At(2).Url(),
                        {"--isp-command", "off", "--report", report});
    EXPECT_EQ(cli->Wait(600s), 0) << cli->Output() << server.Log();
    const auto rows = testsupport::ReadLines(report);
    ASSERT_EQ(rows.size(), 3u) << cli->Output();
    for (int i = 0; i < 3; ++i) {
        const std::string device = "\"device\":\"" + server.At(i).Url() + "\"";
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
            return r.find(device) != std::string::npos;
        });
        ASSERT_NE(row, rows.end()) << device;
        EXPECT_NE(row->find("\"result\":\"success\""), std::string::npos) << *row;
        ExpectFlashed(plcs[static_cast<std::size_t>(i)]);
    }
}

// A PLC talking at 9600 and bps_goto=57600: the updater reopens the network
// port at 57600 for the bootloader, and RFC 2217 puts the server's line,
// which ser2net starts at 115200, at each speed in turn.
TEST_F(UpdateThroughSer2net, BaudSwitchOfBpsGotoReachesTheServersLine) {
    PackImage(20000);
    ASSERT_TRUE(testsupport::WriteFile(ws->folder + "system_config.ini",
                                       "[config]\r\nbps=9600\r\nbps_goto=57600\r\n"));
    Plc& plc = StartPlc({"--start", "firmware"});
    // The test's own descriptor of the terminal shows the speed ser2net sets.
    const int line = open(plc.pty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    auto speed = [line] {
        termios t{};
        return tcgetattr(line, &t) == 0 ? cfgetospeed(&t) : speed_t{0};
    };
    nettest::Ser2net server(ws->folder, {{plc.pty, Mode::Rfc2217}}, "115200n81");
    testsupport::TraceListener trace;
    auto cli = StartCli(server.At(0).Url(), {});
    ASSERT_TRUE(trace.Accept());
    // The bootloader is reached at the new speed.
    ASSERT_TRUE(cli->WaitFor("%  wait for bootloader  ", 180s)) << cli->Output();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return speed() == static_cast<speed_t>(B57600); },
                                       120000, 20));
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    const std::string text = trace.ReceiveAll();
    // Both speeds were asked for and answered by the server.
    EXPECT_NE(text.find("line settings sent: SET-BAUDRATE 9600,"), std::string::npos) << text;
    EXPECT_NE(text.find("line settings sent: SET-BAUDRATE 57600,"), std::string::npos) << text;
    EXPECT_EQ(text.find("no answer to SET-BAUDRATE"), std::string::npos) << text;
    EXPECT_EQ(text.find("SET-BAUDRATE 9600: the server uses"), std::string::npos) << text;
    close(line);
    ExpectFlashed(plc);
}

// ser2net killed while the flash is being written: the run ends with a
// failure (not a success, not a hang). With ser2net back, the same command
// again (after a power cycle when the kill fell inside a RAM load) puts the
// whole image into the flash.
TEST_F(UpdateThroughSer2net, ServerStoppedMidUpdateFailsCleanlyAndARunAgainRecovers) {
    PackImage(90000);
    for (Mode mode : {Mode::Rfc2217, Mode::Raw}) {
        plcs.clear();
        const std::string simLog = ws->folder + "sim.log";
        // Paced at the line rate, so that the programming takes a while.
        Plc& plc = StartPlc({"--start", "bootloader", "--baud", "115200", "--verbose"}, simLog);
        nettest::Ser2net server(ws->folder, {{plc.pty, mode}});
        const std::string url = server.At(0).Url();
        const std::vector<std::string> command = {"--isp-command", "off", "--baud", "115200"};
        auto cli = StartCli(url, command);
        ASSERT_TRUE(cli->WaitFor("%  program  ", 180s)) << cli->Output();
        // Some sectors are written by now (a copy to 0x4000 went out), many are not.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return testsupport::ReadFile(simLog).find("<- C 16384 ") != std::string::npos; },
            180000, 20));
        server.Kill();
        EXPECT_EQ(cli->Wait(300s), 1) << url << "\n" << cli->Output();
        EXPECT_NE(cli->Output().find(kFailed), std::string::npos) << cli->Output();
        EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos) << cli->Output();

        ASSERT_TRUE(server.Start()) << server.Log();
        // A kill inside a RAM load leaves the bootloader waiting for the rest
        // of its data, as a real chip would: the first run again then ends
        // with a clean failure, and after a power cycle of the PLC (into its
        // bootloader, as the technician is told) the same command recovers.
        // A kill between RAM loads needs no power cycle.
        auto again = StartCli(url, command);
        int status = again->Wait(300s);
        std::string output = again->Output();
        if (status != 0) {
            EXPECT_EQ(status, 1) << output;
            EXPECT_EQ(output.find(kSuccess), std::string::npos) << output;
            EXPECT_NE(output.find("still waits for the rest of a RAM load"), std::string::npos)
                << output;
            RecordProperty(mode == Mode::Rfc2217 ? "rfc2217_power_cycle" : "raw_power_cycle", 1);
            plc.sim->Signal(SIGUSR2);
            auto third = StartCli(url, command);
            status = third->Wait(300s);
            output = third->Output();
        }
        EXPECT_EQ(status, 0) << url << "\n" << output;
        ExpectFlashed(plc);
    }
}

}  // namespace
