// flashupdate-cli's exit codes, report line, --events lines and their reading
// by the several-PLC run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/LinkSpeeds.h"
#include "app/UpdateApp.h"
#include "app/UpdateSession.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/ConsoleView.h"
#include "ui/console/EventLines.h"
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
    auto accepted = [](int baud) {
        std::string value = std::to_string(baud);
        char name[] = "flashupdate-cli";
        char flag[] = "--baud";
        char* argv[] = {name, flag, value.data()};
        ConsoleOptions options;
        std::string error;
        return ParseConsoleOptions(3, argv, options, error) && options.baud == baud;
    };
    for (const int speed : kLinkSpeeds) EXPECT_TRUE(accepted(speed)) << speed;
    for (const int speed : {1200, 4800, 14400, 230400, 460800})
        EXPECT_FALSE(accepted(speed)) << speed;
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
            UpdateSession session(app, view, view, platform::SystemClock());
            session.SetWorkerThreadEnabled(false);
            session.Run().active = true;
            session.Run().programming = c.programming;
            session.Run().entryPhase = !c.programming;  // as a run: the entry, then programming
            session.Run().attempt = c.attempt;
            session.Run().station = 1;
            for (const auto& [kind, bytes] : c.sent)
                session.ExchangeLog().Add(true, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          static_cast<int>(bytes.size()), kind);
            session.ExchangeLog().Add(false,
                                      reinterpret_cast<const std::uint8_t*>("E 0 29\r\n0\r\n"),
                                      10);  // received bytes never count
            EXPECT_EQ(session.CancelRun(), c.stage);
            EXPECT_FALSE(session.Run().active);
            EXPECT_TRUE(session.ExchangeLog().empty());
            EXPECT_FALSE(session.Worker().TicksEnabled());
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
              "\"verify\":\"not-done\",\"image_sha256\":null,\"image_signer\":null,\"flash\":"
              "\"untouched\","
              "\"firmware_started\":false,\"left_in\":null}");
    EXPECT_EQ(CpuName(0x1600F902), "LPC2364");
    EXPECT_EQ(CpuName(0x1234), "unknown 0x1234");
}

// Lines a child updater wrote, each without its line end.
std::vector<std::string> LinesOf(std::FILE* file) {
    std::rewind(file);
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The parent reads exactly what a child's --events lines say, the bytes a
// PLC sent above 0x7F included; the result object carries the facts under
// the report's names.
TEST(ChildOutput, ReadsWhatTheChildsEventsSay) {
    std::FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    RunProgressEvent sent;
    sent.phase = RunPhase::kProgram;
    sent.percent = 42.5;
    sent.bytesDone = 1024;
    sent.bytesTotal = 524288;
    sent.bytesPerSecond = 11468;
    const std::string boxText = std::string("Model \"A\xB4\" \\ ok", 15);
    RunEnd end;
    end.outcome = RunOutcome::kFailed;
    end.reason = RunReason::kVerifyFailed;
    end.message = "Verify failed";
    end.exitStatus = ExitFor(end.reason);
    end.operation = "update";
    end.facts.modelRead = true;
    end.facts.modelName = std::string("Q\xB4", 2);
    end.facts.firmwareVersion = 258;
    end.facts.cpuRead = true;
    end.facts.partId = 0x26013F37;
    end.facts.bootCode = std::string("4.\xB4", 3);  // a reply line is whatever came
    end.facts.writtenBytes = 6000;
    end.facts.resends = 2;
    end.facts.verify = RunFacts::Verify::Failed;
    {
        CEventLines events(pipe, false);
        events.OnPhase(RunPhase::kProgram);
        events.OnProgress(sent);
        events.OnMessage({boxText, "ERR", platform::MessageIcon::Error});
        events.OnFinished(end);
    }
    const auto lines = LinesOf(pipe);
    std::fclose(pipe);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(json.is_object()) << line;
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;  // the kind comes first
        EXPECT_TRUE(json["seconds"].is_number()) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << line;
    }
    EXPECT_EQ(ParseChildLine(lines[0]).kind, ChildLine::kEvent);

    const ChildLine progress = ParseChildLine(lines[1]);
    ASSERT_EQ(progress.kind, ChildLine::kProgress);
    EXPECT_EQ(progress.progress.phase, RunPhase::kProgram);
    EXPECT_DOUBLE_EQ(progress.progress.fraction, 0.425);
    EXPECT_EQ(progress.progress.bytesDone, 1024u);
    EXPECT_EQ(progress.progress.bytesTotal, 524288u);
    EXPECT_EQ(progress.progress.bytesPerSecond, 11468);
    EXPECT_LT(progress.progress.secondsLeft, 0);  // not known: null on the line

    const ChildLine box = ParseChildLine(lines[2]);
    ASSERT_EQ(box.kind, ChildLine::kMessage);
    EXPECT_EQ(box.caption, "ERR");
    EXPECT_EQ(box.text, boxText);
    EXPECT_EQ(nlohmann::json::parse(lines[2])["icon"], "error");

    const ChildLine result = ParseChildLine(lines[3]);
    ASSERT_EQ(result.kind, ChildLine::kResult);
    EXPECT_EQ(result.outcome, "failure");
    EXPECT_EQ(result.text, "Verify failed");
    const auto json = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(json["reason"], "verify-failed");
    EXPECT_EQ(json["result"], "retry");
    EXPECT_EQ(json["exit_code"], 1);
    EXPECT_EQ(json["model_name"], "Q\u00b4");
    EXPECT_EQ(json["model_code"], nullptr);  // the PLC sent a name
    EXPECT_EQ(json["firmware_version"], 258);
    EXPECT_EQ(json["cpu"], "LPC1768");
    EXPECT_EQ(json["part_id"], "0x26013F37");
    EXPECT_EQ(json["boot_code"], "4.\u00b4");
    EXPECT_EQ(json["unique_id"], nullptr);
    EXPECT_EQ(json["written_bytes"], 6000);
    EXPECT_EQ(json["written_sha256"], nullptr);
    EXPECT_EQ(json["resends"], 2);
    EXPECT_EQ(json["verify"], "failed");
    EXPECT_EQ(json["code_valid"], nullptr);
}

// --quiet with --events: the result line alone.
TEST(ChildOutput, QuietEventsAreTheResultAlone) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        CEventLines events(out, true);
        events.OnPhase(RunPhase::kErase);
        events.OnProgress({});
        events.OnMessage({"Update Succeed", "OK", platform::MessageIcon::Information});
        RunEnd end;
        end.outcome = RunOutcome::kSucceeded;
        end.reason = RunReason::kSucceeded;
        end.exitStatus = kExitSuccess;
        events.OnFinished(end);
    }
    const auto lines = LinesOf(out);
    std::fclose(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ParseChildLine(lines[0]).outcome, "success");
}

// Anything that is no event the parent knows is the child's own text
// (its standard error, a line cut short), never dropped as an event.
TEST(ChildOutput, LinesThatAreNoEventAreTheChildsText) {
    const struct {
        const char* line;
        ChildLine::Kind kind;
    } cases[] = {
        {"flashupdate-cli: cannot open /dev/ttyS9: No such file or directory", ChildLine::kOther},
        {"[ERR] Update Failed!", ChildLine::kOther},
        {"", ChildLine::kOther},
        {"{\"event\":\"progress\",\"percent\":4", ChildLine::kOther},  // cut short
        {"[1,2]", ChildLine::kOther},
        {"{\"event\":5}", ChildLine::kOther},
        {"{\"phase\":\"erase\"}", ChildLine::kOther},
        {"{\"event\":\"progress\",\"percent\":\"half\"}", ChildLine::kOther},
        {"{\"event\":\"phase\",\"phase\":\"erase\"}", ChildLine::kEvent},
        {"{\"event\":\"added-later\"}", ChildLine::kEvent},
        {"{\"event\":\"result\",\"outcome\":\"success\",\"message\":\"ok\"}", ChildLine::kResult},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseChildLine(c.line).kind, c.kind) << c.line;
}

// --progress-lines, for whoever reads them: one line per change.
TEST(ProgressLines, OneLinePerChangeInTheDocumentedForm) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RunProgressView view;
    view.state = RunProgressView::State::kFailed;
    view.phase = RunPhase::kWaitBootloader;
    view.fraction = 0.425;
    view.bytesTotal = 524288;
    view.secondsLeft = 71;
    view.seconds = 12.5;
    {
        CProgressPrinter printer(out, CProgressPrinter::Mode::kMachine);
        printer.Show(view);
        printer.Show(view);  // the same again: not repeated
    }
    const auto lines = LinesOf(out);
    std::fclose(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "progress state=failed phase=wait-for-bootloader percent=42.5 done=0 total=524288 "
              "rate=0 left=71 seconds=12.5");
}

// With an observer the view prints nothing: the boxes and the run go to it.
TEST(ConsoleView, AnObserverTakesTheBoxesInsteadOfTheOutput) {
    struct Recorder : IRunObserver {
        void OnPhase(RunPhase) override {}
        void OnProgress(const RunProgressEvent&) override {}
        void OnMessage(const platform::UserMessage& m) override { boxes.push_back(m); }
        void OnFinished(const RunEnd&) override {}
        std::vector<platform::UserMessage> boxes;
    } recorder;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        CConsoleView view(out);
        view.SetObserver(&recorder);
        view.OnMessage({"Update Failed!", "ERR", platform::MessageIcon::Error});
    }
    EXPECT_TRUE(LinesOf(out).empty());
    std::fclose(out);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].caption, "ERR");
    EXPECT_EQ(recorder.boxes[0].text, "Update Failed!");
    EXPECT_EQ(recorder.boxes[0].icon, platform::MessageIcon::Error);
}

}  // namespace
