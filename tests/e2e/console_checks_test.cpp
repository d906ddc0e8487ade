// flashupdate-cli stops cleanly and refuses early: Ctrl-C or SIGTERM during
// programming ends the run with where the PLC is left, a report row and exit
// status 4; what can be checked without the PLC (folder, report file, fixed
// image, option values, system_config.ini values) is checked before the
// first byte, so a refused run leaves the PLC's old firmware untouched.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "support/TraceListener.h"
#include "tests/e2e/E2eSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

// A PLC in the field: old firmware in its flash, on the field's line (the
// arguments may change it), its traffic logged.
struct FieldPlc {
    FieldPlc(e2e::Workspace& ws, std::vector<std::string> args) : ws(ws) {
        old = e2e::MakeFirmware("LPC1768", 20000, 99);
        testsupport::WriteFile(ws.folder + "old.bin", old);
        const std::vector<std::string> field = e2e::FieldLine();
        args.insert(args.begin(), field.begin(), field.end());
        args.insert(args.begin(), {Bin("plcsim"), "--verbose", "--load", ws.folder + "old.bin",
                                   "--dump", ws.folder + "dump.bin"});
        sim = std::make_unique<Process>(args);
        if (sim->WaitFor("\n", 30s)) pty = sim->Output().substr(0, sim->Output().find('\n'));
    }
    // Ends the simulator; true when it received no byte and its flash is the old firmware.
    ::testing::AssertionResult Untouched() {
        sim->Signal(SIGTERM);
        if (sim->Wait(60s) != 0) return ::testing::AssertionFailure() << sim->Output();
        if (sim->Output().find("plcsim <- ") != std::string::npos)
            return ::testing::AssertionFailure() << "the PLC received:\n" << sim->Output();
        const auto dump = testsupport::ReadBytes(ws.folder + "dump.bin");
        if (dump.size() < old.size() || !std::equal(old.begin(), old.end(), dump.begin()))
            return ::testing::AssertionFailure() << "the flash changed";
        return ::testing::AssertionSuccess();
    }
    e2e::Workspace& ws;
    std::vector<std::uint8_t> old;
    std::unique_ptr<Process> sim;
    std::string pty;
};

TEST(ConsoleInterrupt, SignalDuringProgrammingSaysWhereThePlcIsLeft) {
    for (const int sig : {SIGINT, SIGTERM}) {
        const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        e2e::Workspace ws("Interrupt" + name);
        ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 60000, 41)));
        // Paced at 9600 baud: programming lasts long enough to be cut.
        // In its bootloader already (a shortcut): the test is about an interrupted programming.
        FieldPlc plc(ws, {"--start", "bootloader", "--baud", "9600"});
        ASSERT_FALSE(plc.pty.empty());
        const std::string report = ws.folder + "report.jsonl";
        Process cli({Bin("flashupdate-cli"), "--device", plc.pty, "--folder", ws.folder,
                     "--isp-command", "off", "--image", "fw.img", "--report", report});
        // The first copy to flash has reached the PLC.
        ASSERT_TRUE(plc.sim->WaitFor("plcsim <- C ", 300s)) << plc.sim->Output();
        const auto signalled = std::chrono::steady_clock::now();
        cli.Signal(sig);
        EXPECT_EQ(cli.Wait(60s), 4) << cli.Output();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
        const std::string where =
            "Interrupted by " + name +
            ". The PLC is in its bootloader with its flash erased or partly "
            "written: it will not start its program. Power it off and on, then run the update "
            "again.";
        EXPECT_NE(cli.Output().find("[flashupdate-cli] " + where), std::string::npos)
            << cli.Output();
        EXPECT_EQ(cli.Output().find("Succeed"), std::string::npos);
        const auto rows = testsupport::ReadLines(report);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].find("\"result\":\"interrupted\",\"exit_code\":4,\"message\":\"" + where +
                               "\""),
                  std::string::npos)
            << rows[0];
        EXPECT_NE(rows[0].find("\"cpu\":\"LPC1768\""), std::string::npos) << rows[0];
    }
}

// The several-PLC run passes the signal on to every PLC's updater, waits
// for them, and ends with the summary and the interrupted status.
TEST(ConsoleInterrupt, SeveralPlcsStopTogether) {
    e2e::Workspace ws("InterruptSeveral");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 60000, 44)));
    std::vector<std::unique_ptr<Process>> sims;
    std::vector<std::string> ptys;
    for (int i = 0; i < 2; ++i) {
        // In their bootloaders already (a shortcut): the test is about the report of two runs.
        sims.push_back(std::make_unique<Process>(
            std::vector<std::string>{Bin("plcsim"), "--start", "bootloader", "--baud", "9600",
                                     "--split", "random", "--verbose"}));
        ASSERT_TRUE(sims.back()->WaitFor("\n", 30s));
        ptys.push_back(sims.back()->Output().substr(0, sims.back()->Output().find('\n')));
    }
    const std::string report = ws.folder + "report.jsonl";
    Process cli({Bin("flashupdate-cli"), "--device", ptys[0] + "," + ptys[1], "--folder", ws.folder,
                 "--isp-command", "off", "--image", "fw.img", "--report", report});
    for (auto& sim : sims) ASSERT_TRUE(sim->WaitFor("plcsim <- C ", 300s)) << sim->Output();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(120s), 4) << cli.Output();
    const std::string& out = cli.Output();
    const auto table = out.substr(out.rfind("\nPLC "));
    for (const auto& pty : ptys) {
        const auto at = table.find(pty + " ");
        ASSERT_NE(at, std::string::npos) << out;
        const auto line = table.substr(at, table.find('\n', at) - at);
        EXPECT_NE(line.find(" interrupted "), std::string::npos) << line;
        EXPECT_NE(line.find("Interrupted by SIGTERM. The PLC is in its bootloader with its flash "
                            "erased or partly written"),
                  std::string::npos)
            << line;
    }
    const auto rows = testsupport::ReadLines(report);
    ASSERT_EQ(rows.size(), 2u) << out;
    for (const auto& row : rows)
        EXPECT_NE(row.find("\"result\":\"interrupted\",\"exit_code\":4,"), std::string::npos)
            << row;
}

// Each refusal comes before the first byte: the PLC keeps its old firmware.
// The folder and the report are checked before the port is opened; a fixed
// image by the dialog's Start.
TEST(ConsoleChecks, RefusedBeforeThePlcIsTouched) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* config;  // system_config.ini, or null for none
        int status;
        const char* message;
    } cases[] = {
        {"report",
         {"--image", "fw.img", "--report", "@/missing/report.jsonl"},
         nullptr,
         2,
         "flashupdate-cli: Report file cannot be written: @/missing/report.jsonl (No such file or "
         "directory). "
         "Nothing was sent to the PLC."},
        {"folder",
         {"--image", "fw.img", "--folder", "@/missing"},
         nullptr,
         2,
         "flashupdate-cli: Program folder missing: @/missing/ is not a folder. Nothing was sent to "
         "the PLC."},
        {"image",
         {"--image", "missing.img"},
         nullptr,
         3,
         "[ERR] The file: missing.img does not exist!"},
        {"binfile",
         {},
         "[config]\r\nbinfile=missing.img\r\n",
         3,
         "[ERR] The file: missing.img does not exist!"},
        {"too large",
         {"--image", "big.img"},
         nullptr,
         3,
         "[ERR] Image too large: big.img holds data up to address 0x0008000F (524304 bytes of "
         "flash), "
         "but the largest supported chip has 524288 bytes (512 KB) of flash. Nothing was sent to "
         "the PLC."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Workspace ws(std::string("Refused-") + c.name);
        ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 4000, 42)));
        // 16 bytes just past the end of a 512 KB flash.
        testsupport::WriteFile(ws.folder + "big.bin", std::string(16, '\x5A'));
        Process pack({Bin("imagepack"), "pack", "--binary", ws.folder + "big.bin", "--address",
                      "0x80000", "-o", ws.folder + "big.img"});
        ASSERT_EQ(pack.Wait(60s), 0) << pack.Output();
        if (c.config != nullptr) std::ofstream(ws.folder + "system_config.ini") << c.config;
        FieldPlc plc(ws, {"--start", "firmware"});
        ASSERT_FALSE(plc.pty.empty());

        // "@" stands for the workspace folder (without its last '/').
        auto expand = [&ws](std::string text) {
            const std::string folder = ws.folder.substr(0, ws.folder.size() - 1);
            for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
                const bool withSlash = at + 1 < text.size() && text[at + 1] == '/';
                text.replace(at, 1, withSlash ? folder : ws.folder);
            }
            return text;
        };
        std::vector<std::string> argv = {Bin("flashupdate-cli"), "--device", plc.pty, "--folder",
                                         ws.folder};
        for (const auto& arg : c.args) argv.push_back(expand(arg));
        Process cli(argv);
        EXPECT_EQ(cli.Wait(120s), c.status) << cli.Output();
        EXPECT_NE(cli.Output().find(expand(c.message)), std::string::npos) << cli.Output();
        EXPECT_TRUE(plc.Untouched());
    }
}

TEST(ConsoleChecks, OptionValuesOutOfRangeAreNamed) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--baud", "250000"},
         "--baud 250000 is refused: it takes one of the dialog's speeds 9600, 19200, 38400, "
         "57600, 115200"},
        {{"--baud", "fast"}, "--baud fast is refused"},
        {{"--station", "999"},
         "--station 999 is refused: it takes a PLC station address from 1 to 255"},
        {{"--max-seconds", "-1"},
         "--max-seconds -1 is refused: it takes a whole number of "
         "seconds from 0 (no limit) to 1000000"},
        {{"--keep-data", "maybe"}, "--keep-data maybe is refused: it takes yes or no"},
        {{"--station"}, "--station needs a value: a PLC station address from 1 to 255"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Bin("flashupdate-cli")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process cli(argv);
        EXPECT_EQ(cli.Wait(60s), 2) << cli.Output();
        EXPECT_NE(cli.Output().find(std::string("flashupdate-cli: ") + c.message),
                  std::string::npos)
            << cli.Output();
    }
}

// Unreadable settings are named, on stderr and in the trace, with the value
// used instead; the run goes on with the defaults.
TEST(ConsoleChecks, UnreadableSettingsAreNamedWithTheDefaultUsed) {
    e2e::Workspace ws("UnreadableSettings");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 4000, 43)));
    std::ofstream(ws.folder + "system_config.ini")
        << "[config]\r\nbps=abc\r\nstation=999\r\nverify=maybe\r\n";
    // In its bootloader already (a shortcut): the test is about settings that are refused.
    FieldPlc plc(ws, {"--start", "bootloader"});
    ASSERT_FALSE(plc.pty.empty());
    testsupport::TraceListener viewer;
    auto received = viewer.ReceiveWhileRunning();
    Process cli({Bin("flashupdate-cli"), "--device", plc.pty, "--folder", ws.folder,
                 "--isp-command", "off", "--image", "fw.img"});
    EXPECT_EQ(cli.Wait(300s), 0) << cli.Output();
    const char* notes[] = {
        "system_config.ini: bps=abc is not a whole number from 1 to 4000000; the default 9600 is "
        "used instead",
        "system_config.ini: verify=maybe is not yes or no; no is used instead",
        "system_config.ini: station=999 is not a setting of [config]; it is ignored",
    };
    const std::string trace = received.get();
    for (const char* note : notes) {
        EXPECT_NE(cli.Output().find(std::string(note) + "\n"), std::string::npos) << cli.Output();
        EXPECT_NE(trace.find(note), std::string::npos) << trace;
    }
}

}  // namespace
