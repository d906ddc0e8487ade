// flashupdate-cli's exit codes, report line and child-output reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/ConsoleView.h"
#include "ui/console/ExitCodes.h"
#include "ui/console/MultiRun.h"
#include "ui/console/ProgressLine.h"
#include "ui/console/RunReport.h"

namespace {

// Every way a run can end, with the exit status a script must get for it:
// a retry may help (1), the same run gives the same answer (3), the call
// must change (2).
TEST(ExitCodes, EachRunReasonHasItsStatus) {
    const struct {
        RunReason reason;
        ExitCode code;
    } cases[] = {
        {RunReason::kSucceeded, kExitSuccess},   {RunReason::kNone, kExitRetry},
        {RunReason::kNoAnswer, kExitRetry},      {RunReason::kVerifyFailed, kExitRetry},
        {RunReason::kNoModel, kExitRetry},       {RunReason::kNoImage, kExitFailed},
        {RunReason::kImageRefused, kExitFailed}, {RunReason::kCrpRefused, kExitFailed},
        {RunReason::kChipAnswer, kExitFailed},   {RunReason::kFileNotWritten, kExitBadSetup},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitFor(c.reason), c.code) << static_cast<int>(c.reason);

    EXPECT_EQ(WorstExit(kExitRetry, kExitFailed), kExitFailed);
    EXPECT_EQ(WorstExit(kExitBadSetup, kExitFailed), kExitBadSetup);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitRetry), kExitRetry);
    EXPECT_EQ(WorstExit(kExitSuccess, kExitSuccess), kExitSuccess);
    EXPECT_EQ(WorstExit(kExitInterrupted, kExitFailed), kExitInterrupted);
    EXPECT_EQ(WorstExit(kExitRetry, kExitInterrupted), kExitInterrupted);
    EXPECT_EQ(WorstExit(kExitInterrupted, kExitBadSetup), kExitBadSetup);
    EXPECT_STREQ(ExitName(kExitInterrupted), "interrupted");
}

// --baud takes exactly the speeds the dialog's "BPS" list offers.
TEST(ConsoleOptions, BaudChoicesAreTheDialogsSpeeds) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    std::vector<int> listed;
    {
        CUpdateApp app;
        CConsoleView view(sink);
        CUpdateDlg dlg(app, view);
        dlg.SetWorkerThreadEnabled(false);
        dlg.OnInitDialog();
        for (int i = 0; i < view.GetListCount(IDC_BPS); ++i)
            listed.push_back(std::stoi(view.GetListItemText(IDC_BPS, i)));
    }
    std::fclose(sink);
    EXPECT_EQ(listed, DialogSpeeds());
}

// Where a stopped run leaves the PLC follows from what went out on the line.
TEST(CancelRun, StageFollowsWhatWasSent) {
    using K = StepKind;
    using Sent = std::pair<StepKind, std::string>;  // a step's kind and its bytes
    const Sent probe{K::kSyncProbe, "?\r\n"};
    const Sent stop{K::kPlcStop, std::string("\x01\x42\x00\xC1\x10", 5)};
    const struct {
        const char* name;
        bool programming;
        int attempt;
        std::vector<Sent> sent;
        RunStage stage;
    } cases[] = {
        {"probe only", false, 0, {probe}, RunStage::kNotTouched},
        {"stop frame", false, 0, {probe, stop}, RunStage::kPlcStopped},
        {"stop frame of another station",
         false,
         0,
         {{K::kPlcStop, std::string("\x02\x42\x00\xC1\x10", 5)}},
         RunStage::kNotTouched},
        {"enter ISP",
         false,
         0,
         {stop, {K::kPlcEnterIsp, std::string("\x01\xAC\xAA\x55\x5B\x00\x00", 7)}},
         RunStage::kBootloader},
        {"bootloader answered",
         false,
         0,
         {probe, {K::kSynchronized, "Synchronized\r\n"}},
         RunStage::kBootloader},
        {"already synchronized",
         false,
         0,
         {probe, {K::kEscape, "\x1B"}, {K::kUnlock, "U 49288\r\n"}},
         RunStage::kBootloader},
        {"second attempt after a power cycle", false, 1, {probe}, RunStage::kPlcStopped},
        {"programming, nothing sent", true, 0, {}, RunStage::kBootloader},
        {"prepared and written to RAM",
         true,
         0,
         {{K::kPrepare, "P 0 29\r\n"}, {K::kWriteToRam, "W 268435456 1024\r\n"}},
         RunStage::kBootloader},
        {"erase sent",
         true,
         0,
         {{K::kPrepare, "P 0 29\r\n"}, {K::kErase, "E 0 29\r\n"}},
         RunStage::kFlashChanged},
        {"copy sent", true, 0, {{K::kCopy, "C 4096 268435456 1024\r\n"}}, RunStage::kFlashChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        {
            CUpdateApp app;
            CConsoleView view(sink);
            CUpdateDlg dlg(app, view);
            dlg.SetWorkerThreadEnabled(false);
            dlg.m_bRunActive = true;
            dlg.m_bProgramming = c.programming;
            dlg.m_nAttempt = c.attempt;
            dlg.m_runStation = 1;
            for (const auto& [kind, bytes] : c.sent)
                dlg.m_exchangeLog.Add(true, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<int>(bytes.size()), kind);
            dlg.m_exchangeLog.Add(false, reinterpret_cast<const std::uint8_t*>("E 0 29\r\n0\r\n"),
                                  10);  // received bytes never count
            EXPECT_EQ(dlg.CancelRun(), c.stage);
            EXPECT_FALSE(dlg.m_bRunActive);
            EXPECT_TRUE(dlg.m_exchangeLog.empty());
            EXPECT_FALSE(dlg.Worker().TicksEnabled());
        }
        std::fclose(sink);
    }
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
              "\"seconds\":1.5,\"operation\":\"update\",\"part_id\":null,\"boot_code\":null,"
              "\"unique_id\":null,\"written_bytes\":null,\"written_sha256\":null,\"resends\":0,"
              "\"verify\":\"not-done\"}");
    EXPECT_EQ(CpuName(0x1600F902), "LPC2364");
    EXPECT_EQ(CpuName(0x1234), "unknown 0x1234");
}

// The parent reads exactly what a child's progress lines say.
TEST(ChildOutput, ReadsWhatTheChildsProgressLinesSay) {
    std::FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    RunProgressView sent;
    sent.state = RunProgressView::State::kFailed;
    sent.phase = RunPhase::kWaitBootloader;
    sent.fraction = 0.425;
    sent.bytesTotal = 524288;
    sent.secondsLeft = 71;
    sent.seconds = 12.5;
    {
        CProgressPrinter printer(pipe, CProgressPrinter::Mode::kMachine);
        printer.Show(sent);
        printer.Show(sent);  // the same again: not repeated
    }
    std::fputs("[ERR] Update Failed!\n", pipe);
    std::rewind(pipe);
    std::vector<ChildLine> lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(ParseChildLine(line));
    }
    std::fclose(pipe);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, ChildLine::kProgress);
    const RunProgressView& got = lines[0].progress;
    EXPECT_EQ(got.state, sent.state);
    EXPECT_EQ(got.phase, sent.phase);
    EXPECT_NEAR(got.fraction, sent.fraction, 0.001);
    EXPECT_EQ(got.bytesTotal, sent.bytesTotal);
    EXPECT_EQ(got.secondsLeft, sent.secondsLeft);
    EXPECT_EQ(FormatProgress(got, 20), FormatProgress(sent, 20));
    EXPECT_EQ(lines[1].kind, ChildLine::kMessage);
    EXPECT_EQ(lines[1].caption, "ERR");
    EXPECT_EQ(lines[1].text, "Update Failed!");
}

TEST(ChildOutput, LinesAreReadAsMessagesOrProgress) {
    const ChildLine box = ParseChildLine("[ERR] Update Failed!");
    EXPECT_EQ(box.kind, ChildLine::kMessage);
    EXPECT_EQ(box.caption, "ERR");
    EXPECT_EQ(box.text, "Update Failed!");

    const ChildLine bar = ParseChildLine(
        "progress state=running phase=program percent=42.5 done=1024 total=4096 rate=300 "
        "left=9 seconds=3.0 later=field");
    EXPECT_EQ(bar.kind, ChildLine::kProgress);
    EXPECT_EQ(bar.progress.phase, RunPhase::kProgram);
    EXPECT_EQ(bar.progress.bytesDone, 1024u);

    EXPECT_EQ(ParseChildLine("[flashupdate-cli] the run stopped without a message").kind,
              ChildLine::kMessage);
    EXPECT_EQ(ParseChildLine("progress").kind, ChildLine::kOther);
    EXPECT_EQ(ParseChildLine("progress of the day").kind, ChildLine::kOther);
    EXPECT_EQ(ParseChildLine("something else").kind, ChildLine::kOther);
    EXPECT_EQ(ParseChildLine("").kind, ChildLine::kOther);
}

}  // namespace
