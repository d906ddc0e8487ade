// flashupdate-cli's exit codes, report line and child-output reading.
#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyFailure(c.message), c.code) << c.message;

    EXPECT_EQ(WorstExit(kExitRetry, kExitFailed), kExitFailed);
    EXPECT_EQ(WorstExit(kExitBadSetup, kExitFailed), kExitBadSetup);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitRetry), kExitRetry);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitSuccess), kExitSuccess);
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
