// The bytes on the wire of whole updates, against golden files made from an
// earlier build: a change to how the updater is built inside must leave
// every byte it sends and every byte it reads where it was. The trace of
// flashupdate-cli --verbose is the record; reads are joined per direction.
//
// When the bytes on the wire are meant to change, regenerate the files with
//   FU_WIRE_GOLDEN=update ctest --test-dir build -R WireTrace
// (see tests/e2e/wire/README.md) and review the diff before committing it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/UpdateEndToEnd.h"
#include "tests/e2e/WireTrace.h"

namespace {

using namespace e2e;

// One whole update: what plcsim is and what flashupdate-cli is told.
struct Scenario {
    const char* golden;  // file in tests/e2e/wire/
    const char* what;    // first comment line of the golden file
    const char* cpu;
    int imageSize;
    std::vector<std::string> sim;  // besides --cpu and the old firmware
    std::vector<std::string> cli;
    const char* imageName;  // the file the image is packed into
};

const std::vector<Scenario> kScenarios = {
    {"by_model_lpc1768.txt",
     "Running PLC (ZAN-60AC-T-E, LPC1768): model read, stop, ISP entry, sync, whole erase, "
     "program with 1 KB blocks",
     "LPC1768",
     10000,
     {"--start", "firmware", "--model-name", "ZAN-60AC-T-E"},
     {},
     "zan60acte.bin"},
    {"by_model_large_blocks_verify_lpc1765.txt",
     "Running PLC (ZAN-60AC-T-E, LPC1765), --large-blocks --verify: 4 KB blocks with compares, "
     "then the read back",
     "LPC1765",
     9 * 1024 + 100,
     {"--start", "firmware", "--model-name", "ZAN-60AC-T-E"},
     {"--large-blocks", "--verify"},
     "zan60acte.bin"},
    {"by_model_lpc2364.txt",
     "Running PLC (ZAN-60AC-T-E, LPC2364): the ARM7 part's layout",
     "LPC2364",
     9000,
     {"--start", "firmware", "--model-name", "ZAN-60AC-T-E"},
     {},
     "zan60acte.bin"},
    {"firmware_erases_lpc1768.txt",
     "Running PLC (ZAN-26DC-T, LPC1768) whose firmware is said to erase: no whole erase, a blank "
     "check and an erase per sector written",
     "LPC1768",
     6000,
     {"--start", "firmware", "--model-name", "ZAN-26DC-T"},
     {},
     "zan26dct.bin"},
    {"bootloader_quirks_lpc1765.txt",
     "PLC in its bootloader (LPC1765), named image, echoes ending CR LF LF, \"OK\" after "
     "Synchronized ending CR alone, RESEND for every 3rd checksum line",
     "LPC1765",
     5000,
     {"--start", "bootloader", "--echo-line-end", "crlf-lf", "--sync-ok-cr", "--resend-every", "3"},
     {"--isp-command", "off", "--image", "fw.img"},
     "fw.img"},
};

// The test's name in listings: the golden file.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.golden; }

class WireTrace : public UpdateEndToEnd, public ::testing::WithParamInterface<Scenario> {
  protected:
    // Runs flashupdate-cli --verbose, its trace (standard error) into a file;
    // returns its exit code.
    int RunCli(const std::string& pty, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {
            Bin("flashupdate-cli"), "--device", pty, "--folder", ws->folder, "--verbose"};
        argv.insert(argv.end(), options.begin(), options.end());
        const int out = open((ws->folder + "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            open((ws->folder + "trace.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        testsupport::SpawnOptions spawn;
        spawn.stdoutFd = out;
        spawn.stderrFd = err;
        const pid_t pid = testsupport::Spawn(argv, spawn);
        close(out);
        close(err);
        return pid < 0 ? -1 : testsupport::WaitExit(pid, 300000);
    }
};

TEST_P(WireTrace, UpdateSendsAndReadsTheGoldenBytes) {
    const Scenario& s = GetParam();
    ASSERT_TRUE(ws->PackImage(MakeFirmware(s.cpu, s.imageSize, 31), s.imageName));
    std::filesystem::copy_file(Bin("libZANUpdate.so"), ws->folder + "libZANUpdate.so");
    // Old firmware in the flash, as a PLC in the field has.
    testsupport::WriteFile(ws->folder + "old.bin",
                           ExpectedFlash(s.cpu, MakeFirmware(s.cpu, 96 * 1024, 99)));
    std::vector<std::string> sim = {"--cpu", s.cpu, "--load", ws->folder + "old.bin"};
    sim.insert(sim.end(), s.sim.begin(), s.sim.end());
    // Unpaced, as the golden traces were recorded: each reply in one read.
    const std::string pty = StartSimUnpaced(sim);
    ASSERT_FALSE(pty.empty());
    EXPECT_EQ(RunCli(pty, s.cli), 0) << testsupport::ReadFile(ws->folder + "cli.out");
    ExpectFlashed(s.cpu);

    std::string error;
    const Wire run = WireFromTrace(testsupport::ReadFile(ws->folder + "trace.txt"), error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(run.empty()) << "the trace holds no traffic";

    const std::string goldenPath = std::string(FU_SOURCE_DIR) + "tests/e2e/wire/" + s.golden;
    const char* mode = std::getenv("FU_WIRE_GOLDEN");
    if (mode != nullptr && std::string(mode) == "update") {
        ASSERT_TRUE(testsupport::WriteFile(
            goldenPath, WireToText(run, {s.what,
                                         "Made by wire_trace_test.cpp; regenerate only "
                                         "when the bytes on the wire are meant to change "
                                         "(tests/e2e/wire/README.md)."})));
        std::printf("wrote %s\n", goldenPath.c_str());
    }
    const std::string golden = testsupport::ReadFile(goldenPath);
    ASSERT_FALSE(golden.empty()) << goldenPath << " is missing; see tests/e2e/wire/README.md";
    const Wire expected = WireFromText(golden, error);
    ASSERT_TRUE(error.empty()) << goldenPath << ": " << error;
    const std::string difference = FirstDifference(expected, run);
    EXPECT_TRUE(difference.empty()) << s.golden << ": " << difference;
}

INSTANTIATE_TEST_SUITE_P(Updates, WireTrace, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             const std::string name = info.param.golden;
                             return name.substr(0, name.find('.'));
                         });

// The comparison itself: the cutting into reads does not count, a changed
// byte is found with its direction and place, and a golden file gives back
// exactly the bytes it was made from.
TEST(WireTraceComparison, JoinsReadsAndNamesTheFirstDifference) {
    // Two traces of the same exchange, the reply read in one piece or in two,
    // with other trace text around the records.
    const std::string oneRead =
        "probe\rCOM:1 write len=3:\n?0d0a\r\n3F 0D 0A \r\n"
        "COM:1 read  len=14:\nSynchronized0d0a\r\n"
        "53 79 6E 63 68 72 6F 6E 69 7A 65 64 0D 0A \r\n";
    const std::string twoReads =
        "COM:1 write len=3:\n?0d0a\r\n3F 0D 0A \r\nnoted\r\n"
        "COM:1 read  len=4:\nSync\r\n53 79 6E 63 \r\n"
        "COM:1 read  len=10:\nhronized0d0a\r\n68 72 6F 6E 69 7A 65 64 0D 0A \r\n";
    std::string error;
    const Wire a = WireFromTrace(oneRead, error), b = WireFromTrace(twoReads, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].bytes, "Synchronized\r\n");
    EXPECT_EQ(FirstDifference(a, b), "");

    Wire changed = a;
    changed[1].bytes[4] = 'X';
    const std::string message = FirstDifference(a, changed);
    EXPECT_NE(message.find("bytes received: record 1, byte 4 of the record, byte 4 of all "
                           "received bytes, byte 7 of the exchange"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("golden: Sync[hronized\\r\\n]"), std::string::npos) << message;
    EXPECT_NE(message.find("run:    Sync[Xronized\\r\\n]"), std::string::npos) << message;
    EXPECT_NE(FirstDifference(a, Wire{a[0]}).find("fewer exchanges"), std::string::npos);

    // Every byte value, blanks at a line's end and several lines survive the
    // golden file's text.
    Wire all = {{true, "W 0 512\r\n"}, {false, "ab \r\nOK\r\n\\ "}, {true, ""}};
    all[2].bytes.resize(256);
    for (int i = 0; i < 256; ++i) all[2].bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const std::string text = WireToText(all, {"a comment"});
    EXPECT_EQ(text.find(" \n"), std::string::npos) << text;
    EXPECT_EQ(FirstDifference(all, WireFromText(text, error)), "") << text;
    EXPECT_TRUE(error.empty()) << error;

    // A record cut short is an error, not a shorter wire.
    EXPECT_TRUE(WireFromTrace("COM:1 read  len=4:\nSync\r\n53 79 \r\n", error).empty());
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

}  // namespace
