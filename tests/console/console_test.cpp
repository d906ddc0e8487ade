// flashupdate-cli's exit codes, report line and child-output reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "ui/console/ConsoleView.h"
#include "ui/console/ExitCodes.h"
#include "ui/console/MultiRun.h"
#include "ui/console/RunReport.h"

namespace {

// Every run-ending message the updater can show, with the exit status a
// script must get for it.
TEST(ExitCodes, EachRunEndingMessageHasItsStatus) {
    const struct {
        const char* message;
        ExitCode code;
    } cases[] = {
        {"Update Failed!", kExitRetry},
        {"Comm port open Error!", kExitRetry},
        {"Please power off PLC first,and then power on again!", kExitRetry},
        {"Source file lost!", kExitFailed},
        {"can't find bin file!", kExitFailed},
        {"model:ZAN-18,ver:31,hwver:2,can't find its bin file!", kExitFailed},
        {"model:ZAN-18,ver:31,hwver:2,corresponding to file: a.bin,BUT this file does not exist!",
         kExitFailed},
        {"The file: a.bin does not exist!", kExitFailed},
        {"Open file error!", kExitFailed},
        {"STOP PLC Pack Error!", kExitRetry},
        // Whole messages whose beginning decides, whatever words follow.
        {"Image too large: fw.img holds data up to address 0x00027FFF (163840 bytes of flash), "
         "but LPC2364 has 131072 bytes (128 KB) of flash. Nothing was erased.",
         kExitFailed},
        {"Image empty: fw.img holds no data to write. Nothing was sent to the PLC.", kExitFailed},
        {"The PLC is in its bootloader and its model cannot be read: the image file does not "
         "exist! for a model, so name it with --image; the update was refused",
         kExitRetry},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyFailure(c.message), c.code) << c.message;

    EXPECT_EQ(WorstExit(kExitRetry, kExitFailed), kExitFailed);
    EXPECT_EQ(WorstExit(kExitBadSetup, kExitFailed), kExitBadSetup);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitRetry), kExitRetry);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitSuccess), kExitSuccess);
    EXPECT_EQ(WorstExit(kExitInterrupted, kExitFailed), kExitInterrupted);
    EXPECT_EQ(WorstExit(kExitRetry, kExitInterrupted), kExitInterrupted);
    EXPECT_EQ(WorstExit(kExitInterrupted, kExitBadSetup), kExitBadSetup);
    EXPECT_STREQ(ExitName(kExitInterrupted), "interrupted");
}

TEST(RunReport, LineIsValidJsonWhateverThePlcSent) {
    ReportRow row;
    row.port = -1;
    row.device = "/dev/ttyUSB0";
    row.station = 7;
    row.modelRead = true;
    row.modelName = std::string("A\"B\\C\r\n\x01\xB4", 9);  // quote, backslash, controls, GBK byte
    row.firmwareVersion = 258;
    row.cpu = CpuName(0x26013F37);
    row.exit = kExitFailed;
    row.message = "Source file lost!";
    row.started = "2026-12-12T20:41:03Z";
    row.seconds = 1.5;
    EXPECT_EQ(ToJsonLine(row),
              "{\"port\":null,\"device\":\"/dev/ttyUSB0\",\"station\":7,\"model_code\":null,"
              "\"model_name\":\"A\\\"B\\\\C\\u000d\\u000a\\u0001\\u00b4\",\"firmware_version\":258,"
              "\"hardware_version\":0,\"cpu\":\"LPC1768\",\"image\":null,\"image_bytes\":null,"
              "\"verified\":false,\"result\":\"failed\",\"exit_code\":3,"
              "\"message\":\"Source file lost!\",\"started\":\"2026-12-12T20:41:03Z\","
              "\"seconds\":1.5}");
    EXPECT_EQ(CpuName(0x1600F902), "LPC2364");
    EXPECT_EQ(CpuName(0x1234), "unknown 0x1234");
}

// The parent reads exactly what a child's console view writes into a pipe.
TEST(ChildOutput, ReadsWhatTheConsoleViewWrites) {
    std::FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    {
        CConsoleView view(pipe);
        view.SetControlText(IDC_STEP, "Update......");
        view.SetControlText(IDC_PERCENT, "42.50 %");
        view.SetProgress(42);
        view.ShowMessage("Update Failed!", "ERR", platform::MessageIcon::Error);
    }
    std::rewind(pipe);
    std::vector<ChildLine> lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(ParseChildLine(line));
    }
    std::fclose(pipe);
    ASSERT_FALSE(lines.empty());
    const ChildLine& progress = lines[lines.size() - 2];
    EXPECT_EQ(progress.kind, ChildLine::kProgress);
    EXPECT_EQ(progress.step, "Update......");
    EXPECT_EQ(progress.percent, "42.50 %");
    EXPECT_EQ(lines.back().kind, ChildLine::kMessage);
    EXPECT_EQ(lines.back().caption, "ERR");
    EXPECT_EQ(lines.back().text, "Update Failed!");
}

TEST(ChildOutput, LinesAreReadAsMessagesOrProgress) {
    const ChildLine box = ParseChildLine("[ERR] Update Failed!");
    EXPECT_EQ(box.kind, ChildLine::kMessage);
    EXPECT_EQ(box.caption, "ERR");
    EXPECT_EQ(box.text, "Update Failed!");

    const ChildLine bar = ParseChildLine("Isp Wait......   [########........] 42.50 %");
    EXPECT_EQ(bar.kind, ChildLine::kProgress);
    EXPECT_EQ(bar.step, "Isp Wait......");
    EXPECT_EQ(bar.percent, "42.50 %");

    const ChildLine bare = ParseChildLine("Synchronize      [........] ");
    EXPECT_EQ(bare.kind, ChildLine::kProgress);
    EXPECT_EQ(bare.percent, "");

    EXPECT_EQ(ParseChildLine("[flashupdate-cli] the run stopped without a message").kind,
              ChildLine::kMessage);
    EXPECT_EQ(ParseChildLine("something else").kind, ChildLine::kOther);
    EXPECT_EQ(ParseChildLine("").kind, ChildLine::kOther);
}

}  // namespace
