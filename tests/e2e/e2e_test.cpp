// Whole updates: flashupdate-cli against the device simulator plcsim on a
// real pseudo-terminal, the flash dump compared with the image byte by byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/TraceListener.h"
#include "tests/e2e/UpdateEndToEnd.h"
#include "tests/support/PlcsimLog.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using testsupport::TraceListener;

TEST_F(UpdateEndToEnd, EveryCpuIsFlashedWithTheImage) {
    for (const char* cpu : {"LPC1768", "LPC1765", "LPC2364", "LPC1788"}) {
        SCOPED_TRACE(cpu);
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware(cpu, 6000, 11)));
        // In its bootloader already (a shortcut): the test is about each CPU's programming.
        const std::string pty = StartSim({"--cpu", cpu, "--start", "bootloader"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
        ExpectFlashed(cpu);
    }
}

// Large blocks (RAM loads of up to 16 KB, 4 KB copies with the compare after
// each) leave the image in the flash: the small sectors, a whole 32 KB sector
// (two full loads) and a part of the next (a load padded to its last 4 KB).
TEST_F(UpdateEndToEnd, LargeBlocksGiveTheSameFlash) {
    for (const char* cpu : {"LPC1768", "LPC1765"}) {
        SCOPED_TRACE(cpu);
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware(cpu, 101 * 1024, 17)));
        // In its bootloader already (a shortcut): the test is about large blocks and a RESEND.
        const std::string pty =
            StartSim({"--cpu", cpu, "--start", "bootloader", "--resend-at", "3"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(
            pty, {"--isp-command", "off", "--image", "fw.img", "--large-blocks", "--verify"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        ExpectFlashed(cpu);
    }
}

// The only run with the real 20-second wait for the PLC to restart into its
// bootloader; the first frame reply also arrives behind noise bytes.
TEST_F(UpdateEndToEnd, FirstAttemptGoesThroughThePlcAndTheIspPause) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 5000, 12)));
    const std::string pty = StartSim({"--start", "firmware", "--noise", "5"});
    ASSERT_FALSE(pty.empty());
    const auto start = std::chrono::steady_clock::now();
    const std::string report = ws->folder + "report.jsonl";
    auto cli = StartCli(pty, {"--image", "fw.img", "--station", "1", "--report", report});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20s);
    // The report holds what the PLC said about itself and what was flashed.
    const std::string row = FirstLine(report);
    for (const std::string& field :
         {"\"device\":\"" + pty + "\",\"station\":1,",
          std::string("\"model_code\":null,\"model_name\":\"DEMO-PLC\",\"firmware_version\":258,"
                      "\"hardware_version\":1,"),
          std::string("\"cpu\":\"LPC1768\",\"image\":\"fw.img\""),
          std::string("\"result\":\"success\",\"exit_code\":0,")})
        EXPECT_NE(row.find(field), std::string::npos) << field << " in " << row;
    EXPECT_NE(cli->Output().find("%  wait for bootloader  "), std::string::npos) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    EXPECT_EQ(Count(cli->Output(), kPowerCycle), 0);
    ExpectFlashed("LPC1768");
}

TEST_F(UpdateEndToEnd, PreambleFailureAsksForPowerCycleThenSucceeds) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 5000, 13)));
    // The PLC ignores the frames; after the third one it is power-cycled into
    // its bootloader, as the user does when asked.
    const std::string pty =
        StartSim({"--start", "firmware", "--no-plc-answer", "--power-cycle-after-frames", "3",
                  "--power-cycle-to", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--image", "fw.img"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    const std::string& out = cli->Output();
    EXPECT_EQ(Count(out, kPowerCycle), 1) << out;
    EXPECT_LT(out.find(kPowerCycle), out.find(kSuccess));
    EXPECT_EQ(out.find("wait for bootloader"), std::string::npos) << out;
    ExpectFlashed("LPC1768");
}

TEST_F(UpdateEndToEnd, Old18UsesThePlainSequenceAndTheFixedImage) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC2364", 9000, 14), "fixed.img"));
    std::ofstream(ws->folder + "system_config.ini")
        << "[config]\r\nold18=yes\r\nbinfile=fixed.img\r\n";
    // In its bootloader already (a shortcut): the test is about old18 with a fixed image.
    const std::string pty = StartSim({"--cpu", "LPC2364", "--start", "bootloader", "--verbose"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC2364");
    // No PLC frame was sent: the first byte on the line was the probe.
    EXPECT_EQ(sim->Output().find("plcsim <- "), sim->Output().find("plcsim <- ?"));
}

TEST_F(UpdateEndToEnd, ResetRunRestartsTheCode) {
    // In its bootloader already (a shortcut): the reset sequence starts from there.
    const std::string pty = StartSim({"--start", "bootloader", "--synchronized", "--verbose"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--reset"});
    EXPECT_EQ(cli->Wait(120s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    EXPECT_NE(cli->Output().find("%  reset"), std::string::npos)
        << cli->Output();  // the bar's phase
    sim->Signal(SIGTERM);
    sim->Wait(60s);
    EXPECT_NE(sim->Output().find("plcsim <- G 0 T"), std::string::npos) << sim->Output();
    EXPECT_EQ(sim->Output().find("plcsim <- W "), std::string::npos);
}

TEST_F(UpdateEndToEnd, MissingFixedImageEndsBeforeThePlcIsTouched) {
    // In its bootloader already (a shortcut): the run must end before anything is sent.
    const std::string pty = StartSim({"--start", "bootloader", "--verbose"});
    ASSERT_FALSE(pty.empty());
    const std::string report = ws->folder + "report.jsonl";
    auto cli =
        StartCli(pty, {"--isp-command", "off", "--image", "missing.img", "--report", report});
    EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();  // failed for good: no retry helps
    EXPECT_NE(cli->Output().find("[ERR] The file: missing.img does not exist!"), std::string::npos)
        << cli->Output();
    EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos);
    const std::string row = FirstLine(report);
    EXPECT_NE(row.find("\"cpu\":null,\"image\":\"missing.img\",\"image_bytes\":null,"),
              std::string::npos)
        << row;
    EXPECT_NE(row.find("\"result\":\"failed\",\"exit_code\":3,\"message\":\"The file: "
                       "missing.img does not exist!\""),
              std::string::npos)
        << row;
    sim->Signal(SIGTERM);
    sim->Wait(60s);
    EXPECT_EQ(sim->Output().find("plcsim <- "), std::string::npos) << sim->Output();
}

TEST_F(UpdateEndToEnd, SilentBootloaderEndsWithUpdateFailed) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 60000, 15)));
    // Paced at the line rate, so that the programming lasts a few seconds.
    // In its bootloader already (a shortcut): the test is about a bootloader falling silent.
    const std::string pty = StartSim({"--start", "bootloader", "--baud", "115200"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img", "--baud", "115200"});
    ASSERT_TRUE(cli->WaitFor("%  program  ", 120s)) << cli->Output();
    sim->Signal(SIGSTOP);  // the bootloader stops answering mid-programming
    EXPECT_EQ(cli->Wait(120s), 1) << cli->Output();
    sim->Signal(SIGCONT);
    EXPECT_NE(cli->Output().find("[ERR] Update Failed!"), std::string::npos) << cli->Output();
    EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos);
}

// A device that sends random bytes without end (line ends among them) from
// the synchronisation on, or from the middle of programming: the run still
// ends with a failure; bytes arriving never stretch a step's time-out.
TEST_F(UpdateEndToEnd, BabblingDeviceEndsWithUpdateFailed) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 60000, 17)));
    for (const char* after : {"1", "30000"}) {
        SCOPED_TRACE(std::string("babbling after byte ") + after);
        // In its bootloader already (a shortcut): the test is about a babbling device.
        const std::string pty = StartSim({"--start", "bootloader", "--babble-after", after});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
        EXPECT_EQ(cli->Wait(120s), 1) << cli->Output();
        EXPECT_NE(cli->Output().find("[ERR] Update Failed!"), std::string::npos) << cli->Output();
        EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos);
        sim->Signal(SIGTERM);
        sim->Wait(60s);
    }
}

TEST_F(UpdateEndToEnd, ResendsAndSplitRepliesStillGiveTheRightFlash) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1765", 12000, 16)));
    // In its bootloader already (a shortcut): the test is about RESENDs in split replies.
    const std::string pty = StartSim({"--cpu", "LPC1765", "--start", "bootloader", "--resend-every",
                                      "3", "--split", "random", "--split-pause", "2"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC1765");
}

// Quirks that real boot ROMs show in the field: each still gives a success
// and the right flash. The LPC1768's own echo (CR alone for a CR LF) is the
// simulator's default and runs in every other LPC17xx test.
TEST_F(UpdateEndToEnd, BootRomQuirksStillGiveTheRightFlash) {
    const std::vector<std::vector<std::string>> quirks = {
        {"--cpu", "LPC1768", "--echo-line-end", "crlf"},
        {"--cpu", "LPC1768", "--echo-line-end", "crlf-lf"},
        {"--cpu", "LPC2364", "--echo-line-end", "cr"},
        {"--cpu", "LPC1768", "--echo-drop", "7"},
        {"--cpu", "LPC2364", "--echo-drop", "5"},
        {"--cpu", "LPC1768", "--sync-ok-cr"},
        {"--cpu", "LPC1768", "--fail-after-unlock"},
        {"--cpu", "LPC2364", "--fail-after-unlock"},
    };
    for (const auto& quirk : quirks) {
        const std::string cpu = quirk[1];
        SCOPED_TRACE(quirk[2] + (quirk.size() > 3 ? " " + quirk[3] : "") + " on " + cpu);
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware(cpu, 6000, 19)));
        // In its bootloader already (a shortcut): the test is about each boot ROM quirk.
        std::vector<std::string> options = {"--start", "bootloader"};
        options.insert(options.end(), quirk.begin(), quirk.end());
        const std::string pty = StartSim(options);
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
        ExpectFlashed(cpu);
    }
}

using testsupport::WireBytes;

// Send-ahead changes when the data lines go out, not what goes over the line:
// one update each way (with RESENDs in it) must put the same bytes on the
// wire in the same order, both directions.
TEST_F(UpdateEndToEnd, SendAheadPutsTheSameBytesOnTheLineAsStepByStep) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC2364", 9000, 17)));
    std::pair<std::string, std::string> wire[2];
    int backToBack[2] = {0, 0};
    for (int sendAhead = 0; sendAhead < 2; ++sendAhead) {
        SCOPED_TRACE(sendAhead);
        std::ofstream(ws->folder + "system_config.ini")
            << "[config]\r\nsend_ahead=" << (sendAhead ? "yes" : "no") << "\r\n";
        // In its bootloader already (a shortcut): the test is about sending ahead.
        const std::string pty = StartSim(
            {"--cpu", "LPC2364", "--start", "bootloader", "--resend-every", "4", "--verbose"});
        ASSERT_FALSE(pty.empty());
        auto viewer = std::make_unique<TraceListener>();
        auto received = viewer->ReceiveWhileRunning();
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        ExpectFlashed("LPC2364");
        wire[sendAhead] = WireBytes(sim->Output());
        backToBack[sendAhead] = WritesBackToBack(received.get());
    }
    // With send-ahead the data lines of a block go out without waiting for
    // their echoes; step by step each waits for its reply, so only a
    // time-out could put two writes together.
    EXPECT_GT(backToBack[1], 20) << backToBack[0];
    EXPECT_LT(backToBack[0] * 4, backToBack[1]);
    EXPECT_GT(wire[0].first.size(), 9000u);
    EXPECT_TRUE(wire[0].first == wire[1].first) << "bytes sent differ";
    EXPECT_TRUE(wire[0].second == wire[1].second) << "bytes received differ";
}

}  // namespace

namespace {

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Verify passes a good update on both boot-ROM mappings (plcsim shows the
// boot ROM's vectors to a compare of the lowest bytes, so a compare there
// would fail), and catches a flash cell that does not take its value.
TEST_F(UpdateEndToEnd, VerifyPassesAGoodUpdateAndCatchesABadCell) {
    for (const char* cpu : {"LPC1768", "LPC2364"}) {
        SCOPED_TRACE(cpu);
        ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware(cpu, 9000, 21)));
        // In its bootloader already (a shortcut): the test is about verify.
        std::string pty = StartSim({"--cpu", cpu, "--start", "bootloader"});
        ASSERT_FALSE(pty.empty());
        auto viewer = std::make_unique<TraceListener>();
        auto received = viewer->ReceiveWhileRunning();
        const std::string report = ws->folder + "verified-" + cpu + ".jsonl";
        auto cli = StartCli(
            pty, {"--isp-command", "off", "--image", "fw.img", "--verify", "--report", report});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
        const std::string unverified = std::string("verify: flash 0x00000000-0x000000") +
                                       (std::string(cpu) == "LPC2364" ? "3F" : "FF") +
                                       " is not compared";
        EXPECT_NE(received.get().find(unverified), std::string::npos);
        viewer.reset();
        ExpectFlashed(cpu);
        EXPECT_NE(FirstLine(report).find("\"verified\":true,\"result\":\"success\""),
                  std::string::npos)
            << FirstLine(report);

        // A cell in sector 1 that stays erased although the image has data there.
        std::size_t bad = 5000;
        while (ws->firmware[bad] == 0xFF) ++bad;
        pty = StartSim({"--cpu", cpu, "--start", "bootloader", "--bad-cell", std::to_string(bad)});
        ASSERT_FALSE(pty.empty());
        cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img", "--verify"});
        EXPECT_EQ(cli->Wait(300s), 1) << cli->Output();
        char message[96];
        std::snprintf(message, sizeof message,
                      "[ERR] Update Failed! Verify failed: the flash at 0x%08zX differs", bad);
        EXPECT_NE(cli->Output().find(message), std::string::npos) << cli->Output();
        EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos);
        sim->Signal(SIGTERM);
        sim->Wait(60s);
    }
}

// A chip whose old firmware set read protection refuses the compare: the
// update goes on, and the success says plainly that it is not verified.
TEST_F(UpdateEndToEnd, ReadProtectedChipSucceedsNotVerified) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 22)));
    std::vector<std::uint8_t> old(4096, 0x00);
    PutWord(old, 0x2FC, 0x12345678u);  // CRP1 in the old firmware
    testsupport::WriteFile(ws->folder + "old.bin", old);
    // In its bootloader already (a shortcut): the test is about old firmware with CRP1.
    const std::string pty = StartSim({"--start", "bootloader", "--load", ws->folder + "old.bin"});
    ASSERT_FALSE(pty.empty());
    const std::string report = ws->folder + "report.jsonl";
    auto cli = StartCli(
        pty, {"--isp-command", "off", "--image", "fw.img", "--verify", "--report", report});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(std::string(kSuccess) + " NOT VERIFIED"), std::string::npos)
        << cli->Output();
    EXPECT_NE(FirstLine(report).find("\"verified\":false,\"result\":\"success\""),
              std::string::npos)
        << FirstLine(report);
    ExpectFlashed("LPC1768");
}

// The brick guard: CRP3 in the image is refused before any erase command
// reaches the chip (its flash stays as it was) unless allow_crp=yes; the
// other patterns are written.
TEST_F(UpdateEndToEnd, BrickGuardRefusesCrp3BeforeAnyErase) {
    struct Case {
        std::uint32_t word;
        bool allowCrp;
        bool written;
        const char* trace;
    };
    const Case cases[] = {
        {0x43218765u, false, false, "code read protection CRP3 (0x43218765 at 0x2FC)"},
        {0x43218765u, true, true, "code read protection CRP3 (0x43218765 at 0x2FC)"},
        {0x12345678u, false, true, "code read protection CRP1 (0x12345678 at 0x2FC)"},
        {0x87654321u, false, true, "code read protection CRP2 (0x87654321 at 0x2FC)"},
        {0x4E697370u, false, true, "code read protection NO_ISP (0x4E697370 at 0x2FC)"}};
    std::vector<std::uint8_t> old(4096, 0x00);  // the PLC's current firmware
    testsupport::WriteFile(ws->folder + "old.bin", old);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " allow_crp " << c.allowCrp);
        std::vector<std::uint8_t> image = e2e::MakeFirmware("LPC1768", 6000, 23);
        PutWord(image, 0x2FC, c.word);
        ASSERT_TRUE(ws->PackImage(image));
        std::ofstream(ws->folder + "system_config.ini")
            << (c.allowCrp ? "[config]\nallow_crp=yes\n" : "[config]\n");
        // In its bootloader already (a shortcut): the test is about images that set CRP.
        const std::string pty =
            StartSim({"--start", "bootloader", "--verbose", "--load", ws->folder + "old.bin"});
        ASSERT_FALSE(pty.empty());
        TraceListener viewer;
        auto received = viewer.ReceiveWhileRunning();
        auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
        EXPECT_EQ(cli->Wait(300s), c.written ? 0 : 3) << cli->Output();  // 3: failed for good
        EXPECT_NE(received.get().find(c.trace), std::string::npos);
        if (c.written) {
            EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
            ExpectFlashed("LPC1768");
            continue;
        }
        EXPECT_NE(cli->Output().find("[ERR] Update refused: the image sets code read protection "
                                     "CRP3"),
                  std::string::npos)
            << cli->Output();
        EXPECT_NE(cli->Output().find("Nothing was erased"), std::string::npos);
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0);
        EXPECT_NE(sim->Output().find("plcsim <- J"), std::string::npos) << sim->Output();
        EXPECT_EQ(sim->Output().find("plcsim <- E "), std::string::npos) << sim->Output();
        const auto dump = testsupport::ReadBytes(ws->folder + "dump.bin");
        ASSERT_GE(dump.size(), old.size());
        EXPECT_TRUE(std::equal(old.begin(), old.end(), dump.begin()));
    }
}

}  // namespace
