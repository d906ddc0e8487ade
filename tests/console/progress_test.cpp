// The whole-run progress of the command line: the time-weighted share that
// never goes back, what a log shows of it, its text, and the phases and
// bytes the dialog's run reports to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "app/RunProgress.h"
#include "app/UpdateApp.h"
#include "app/UpdateSession.h"
#include "protocol/IspEntry.h"
#include "protocol/IspQuery.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "ui/console/ConsoleView.h"
#include "ui/console/ProgressLine.h"

namespace {

using State = RunProgressView::State;

RunProgressSample Sample(RunPhase phase, double waitLeftMs, double linkLeftMs,
                         std::uint64_t total = 0, std::uint64_t left = 0) {
    RunProgressSample s;
    s.active = true;
    s.phase = phase;
    s.waitLeftMs = waitLeftMs;
    s.linkLeftMs = linkLeftMs;
    s.bytesTotal = total;
    s.bytesLeft = left;
    return s;
}

// The wait counts its clock time, the line work its estimate; an estimate
// that grows holds the bar, and only the run's success fills it.
TEST(RunProgress, ShareIsTimeWeightedAndNeverGoesBack) {
    const struct {
        double nowMs;
        RunProgressSample sample;
        double fraction;
    } steps[] = {
        {0, Sample(RunPhase::kStopPlc, 20000, 10000), 0},
        {10000, Sample(RunPhase::kWaitBootloader, 10000, 10000), 1.0 / 3},
        {20000, Sample(RunPhase::kSynchronize, 0, 10000), 2.0 / 3},
        {25000, Sample(RunPhase::kProgram, 0, 5000), 5.0 / 6},
        // The programming turned out larger than first thought: held.
        {25100, Sample(RunPhase::kProgram, 0, 8000), 5.0 / 6},
        {27000, Sample(RunPhase::kProgram, 0, 4000), 11.0 / 12},
        {27100, RunProgressSample{}, 11.0 / 12},          // no run under way: nothing changes
        {29000, Sample(RunPhase::kProgram, 0, 0), 0.99},  // done only once it succeeded
    };
    CRunProgress progress;
    for (const auto& step : steps) {
        progress.Update(step.sample, step.nowMs);
        EXPECT_NEAR(progress.View().fraction, step.fraction, 1e-9) << step.nowMs;
    }
    progress.Finish(State::kDone, 29500);
    EXPECT_EQ(progress.View().fraction, 1);
    EXPECT_EQ(progress.View().state, State::kDone);
    EXPECT_DOUBLE_EQ(progress.View().seconds, 29.5);
}

TEST(RunProgress, FailureKeepsTheBarAndThePhase) {
    for (const State end : {State::kFailed, State::kStopped}) {
        CRunProgress progress;
        progress.Update(Sample(RunPhase::kErase, 0, 4000, 8192, 8192), 0);
        progress.Update(Sample(RunPhase::kProgram, 0, 3000, 8192, 4096), 1000);
        const double at = progress.View().fraction;
        progress.Finish(end, 1500);
        progress.Update(Sample(RunPhase::kProgram, 0, 0, 8192, 0), 2000);  // too late
        progress.Finish(State::kDone, 2000);
        EXPECT_EQ(progress.View().state, end);
        EXPECT_EQ(progress.View().fraction, at);
        EXPECT_EQ(progress.View().phase, RunPhase::kProgram);
        EXPECT_EQ(progress.View().bytesDone, 4096u);
        EXPECT_LT(progress.View().secondsLeft, 0);
    }
}

// Bytes count what is written: a block sent again holds the count, a total
// that becomes known starts it afresh; rate and time left follow the run.
TEST(RunProgress, BytesRateAndTimeLeft) {
    CRunProgress progress;
    progress.Update(Sample(RunPhase::kSynchronize, 0, 20000, 0, 0), 0);
    EXPECT_EQ(progress.View().bytesTotal, 0u);
    progress.Update(Sample(RunPhase::kErase, 0, 20000, 20480, 20480), 100);
    EXPECT_EQ(progress.View().bytesDone, 0u);
    progress.Update(Sample(RunPhase::kProgram, 0, 18000, 20480, 18432), 1000);
    EXPECT_EQ(progress.View().bytesDone, 2048u);
    progress.Update(Sample(RunPhase::kProgram, 0, 18500, 20480, 19000), 1100);  // resent
    EXPECT_EQ(progress.View().bytesDone, 2048u);
    // 8 KB in 2 s, and the line work took half its estimate.
    progress.Update(Sample(RunPhase::kProgram, 0, 9000, 20480, 10240), 3000);
    EXPECT_EQ(progress.View().bytesDone, 10240u);
    EXPECT_DOUBLE_EQ(progress.View().bytesPerSecond, 8192 * 1000.0 / 2000);
    EXPECT_GT(progress.View().secondsLeft, 0);
    EXPECT_LT(progress.View().secondsLeft, 9.0);
}

// A log shows the first look, then only a new phase, a new state or a new
// tenth of the bar.
TEST(ProgressLog, OneLinePerTenthAndPerPhase) {
    CProgressLogGate gate;
    RunProgressView view;
    int lines = 0;
    for (int permille = 0; permille <= 1000; permille += 5) {
        view.fraction = permille / 1000.0;
        view.phase = permille < 200   ? RunPhase::kWaitBootloader
                     : permille < 210 ? RunPhase::kSynchronize
                     : permille < 215 ? RunPhase::kErase
                                      : RunPhase::kProgram;
        if (permille == 1000) view.state = State::kDone;
        lines += gate.Pass(view) ? 1 : 0;
    }
    // Tenths 0 to 10 (synchronize opens the third), and erase and program,
    // which begin inside it.
    EXPECT_EQ(lines, 11 + 2);
    EXPECT_FALSE(gate.Pass(view));
    view.state = State::kFailed;
    EXPECT_TRUE(gate.Pass(view));
}

TEST(ProgressText, ShowsWhatIsKnownAndFitsALine) {
    RunProgressView wait;
    wait.phase = RunPhase::kWaitBootloader;
    wait.fraction = 0.25;
    wait.secondsLeft = 75.4;
    RunProgressView writing = wait;
    writing.phase = RunPhase::kProgramVerify;
    writing.fraction = 0.523;
    writing.bytesDone = 268 * 1024 + 100;
    writing.bytesTotal = 512 * 1024;
    writing.bytesPerSecond = 11468.8;
    writing.secondsLeft = 3725;
    RunProgressView small = writing;
    small.phase = RunPhase::kProgram;
    small.bytesDone = 1536;
    small.bytesTotal = 6144;
    small.secondsLeft = 2;
    RunProgressView done = writing;
    done.state = State::kDone;
    done.fraction = 1;
    done.bytesDone = done.bytesTotal;
    done.seconds = 46.4;
    RunProgressView failed = writing;
    failed.state = State::kFailed;
    RunProgressView stopped = wait;
    stopped.state = State::kStopped;
    const struct {
        const RunProgressView& view;
        const char* text;
    } cases[] = {
        {wait, "[#####...............]  25 %  wait for bootloader  1:15 left"},
        {writing,
         // Too long for a terminal line: the rate gives way.
         "[##########..........]  52 %  program+verify  268/512 KB  1:02:05 left"},
        {small, "[##########..........]  52 %  program  1.5/6.0 KB  11.2 KB/s  0:02 left"},
        {done, "[####################] 100 %  done  512/512 KB  11.2 KB/s  in 0:46"},
        {failed, "[##########..........]  52 %  failed: program+verify  268/512 KB"},
        {stopped, "[#####...............]  25 %  stopped: wait for bootloader"},
    };
    for (const auto& c : cases) {
        const std::string text = FormatProgress(c.view, 20);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), kProgressColumns) << text;
    }
}

// On a terminal each frame overwrites the last; one that is shorter blanks
// what the longer one left, and other text starts on a line of its own.
TEST(ProgressText, TerminalFramesLeaveNothingBehind) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RunProgressView view;
    view.phase = RunPhase::kWaitBootloader;
    view.secondsLeft = 20;
    CProgressPrinter printer(out, CProgressPrinter::Mode::kTerminal);
    printer.Show(view);
    const std::string longer = FormatProgress(view, 25);
    view.phase = RunPhase::kErase;
    printer.Show(view);
    printer.Show(view);  // unchanged: not drawn again
    printer.EndLine();
    std::rewind(out);
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    const std::string shorter = FormatProgress(view, 25);
    EXPECT_EQ(std::string(buffer, n), "\r" + longer + "\r" + shorter +
                                          std::string(longer.size() - shorter.size(), ' ') + "\n");
}

// The run's own state and queue tell the phase, the wait and the bytes.
class RunSample : public ::testing::Test {
  protected:
    void SetUp() override {
        sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        view = std::make_unique<CConsoleView>(sink);
        session = std::make_unique<UpdateSession>(app, *view, *view, platform::SystemClock());
        session->SetWorkerThreadEnabled(false);
        session->Run().active = true;
        session->Link().baud = 115200;
        session->Chip().layout.SetupSectorLayout(29);
    }
    void TearDown() override {
        session.reset();
        view.reset();
        std::fclose(sink);
    }
    void PopUntil(bool (*until)(const COrderObj&)) {
        while (!session->Queue().empty() && !until(*session->Queue().front()))
            session->Queue().pop_front();
    }
    void BuildProgramming(int bytes, bool verify) {
        CProgrammingQueue builder(session->Queue(), session->Chip().layout);
        builder.SetVerify(verify);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(bytes), 0x5A);
        CProgrammingQueue::SectorImageSource source;
        source.has = [&](int sector) {
            return session->Chip().layout.SectorAddress(sector) < image.size();
        };
        source.get = [&](std::uint8_t* buffer, std::uint32_t*, int sector) {
            const std::size_t at = session->Chip().layout.SectorAddress(sector);
            if (at >= image.size()) return 0;
            const std::size_t n =
                std::min(image.size() - at,
                         static_cast<std::size_t>(session->Chip().layout.SectorSize(sector)));
            std::copy_n(image.begin() + static_cast<long>(at), n, buffer);
            return static_cast<int>(n);
        };
        ASSERT_EQ(builder.BuildProgrammingQueue(source, false, {}), 1);
        session->CountProgramWork();
        session->Run().programming = true;
    }
    CUpdateApp app;
    std::FILE* sink = nullptr;
    std::unique_ptr<CConsoleView> view;
    std::unique_ptr<UpdateSession> session;
};

TEST_F(RunSample, EntryPhasesFollowTheQueue) {
    IspEntryOptions options;
    options.ispCommand = true;
    platform::UserMessage error;
    ASSERT_GE(BuildFirstEntry(session->Queue(), options, error), 0);
    RunProgressSample s = session->SampleRunProgress();
    EXPECT_EQ(s.phase, RunPhase::kStopPlc);
    EXPECT_EQ(s.waitLeftMs, 20000);
    // The unanswered first probe and an image of unknown size are ahead.
    EXPECT_GT(s.linkLeftMs, app.m_nRetryLimit * app.m_timeout);
    EXPECT_EQ(s.bytesTotal, 0u);

    PopUntil([](const COrderObj& step) { return step.m_kind == StepKind::kPause; });
    s = session->SampleRunProgress();
    EXPECT_EQ(s.phase, RunPhase::kWaitBootloader);
    EXPECT_EQ(s.waitLeftMs, 20000);

    session->Queue().pop_front();
    session->Run().expectedImageBytes = 64 * 1024;
    s = session->SampleRunProgress();
    EXPECT_EQ(s.phase, RunPhase::kSynchronize);
    EXPECT_EQ(s.waitLeftMs, 0);
    EXPECT_EQ(s.bytesTotal, 64u * 1024);
    EXPECT_EQ(s.bytesLeft, s.bytesTotal);

    // Ended: no longer active, but still in the phase it ended in.
    session->Run().active = false;
    s = session->SampleRunProgress();
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.phase, RunPhase::kSynchronize);
}

TEST_F(RunSample, ProgrammingPhasesAndBytes) {
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        session->Queue().clear();
        BuildProgramming(3000, verify);
        RunProgressSample s = session->SampleRunProgress();
        EXPECT_EQ(s.phase, RunPhase::kErase);
        EXPECT_EQ(s.bytesTotal, 4096u);  // sector 0 is written whole, with the vectors
        EXPECT_EQ(s.bytesLeft, 4096u);

        PopUntil([](const COrderObj& step) { return step.m_kind == StepKind::kWriteToRam; });
        s = session->SampleRunProgress();
        EXPECT_EQ(s.phase, verify ? RunPhase::kProgramVerify : RunPhase::kProgram);
        // The first RAM load written: 512 bytes fewer left.
        PopUntil([](const COrderObj& step) { return step.m_kind == StepKind::kChecksum; });
        session->Queue().pop_front();
        s = session->SampleRunProgress();
        EXPECT_EQ(s.bytesLeft, 4096u - 512);
        EXPECT_EQ(s.phase, verify ? RunPhase::kProgramVerify : RunPhase::kProgram);
    }
    session->Run().resetMode = true;
    EXPECT_EQ(session->SampleRunProgress().phase, RunPhase::kReset);
}

// The run tells each phase as its state enters it, with no look at the run
// needed, once; an ended run tells nothing more.
TEST_F(RunSample, TheRunTellsEachPhaseOnceAsItEntersIt) {
    struct PhaseRecorder : IRunObserver {
        void OnPhase(RunPhase phase) override { told.push_back(phase); }
        void OnProgress(const RunProgressEvent&) override {}
        void OnMessage(const platform::UserMessage&) override {}
        void OnFinished(const RunEnd&) override {}
        std::vector<RunPhase> told;
    } recorder;
    view->SetObserver(&recorder);
    const std::vector<RunPhase>& told = recorder.told;
    IspEntryOptions options;
    options.ispCommand = true;
    platform::UserMessage error;
    bool askPowerCycle = false;
    session->BuildEntry(options, error, askPowerCycle);
    view->DeliverPending();
    EXPECT_EQ(told, std::vector<RunPhase>{RunPhase::kStopPlc});
    session->SampleRunProgress();  // a look repeats nothing
    PopUntil([](const COrderObj& step) { return step.m_kind == StepKind::kPause; });
    session->NotePhase();
    session->NotePhase();
    session->Run().active = false;
    session->Queue().clear();
    session->NotePhase();
    view->DeliverPending();
    EXPECT_EQ(told, (std::vector<RunPhase>{RunPhase::kStopPlc, RunPhase::kWaitBootloader}));
}

// A reset the worker finished before the command line got round to it still
// puts its phase on the bar before the bar's end.
TEST_F(RunSample, RunEndedBeforeAnyLookShowsItsPhase) {
    session->Run().resetMode = true;
    session->NotePhase();  // the entry built: the run is in its reset
    session->Run().active = false;
    session->PostStatus(STATUS_SUCCEEDED, 0);
    view->DeliverPending();
    std::rewind(sink);
    char buffer[2048] = {};
    const std::string out(buffer, std::fread(buffer, 1, sizeof buffer - 1, sink));
    const std::size_t phase = out.find("%  reset");
    EXPECT_NE(phase, std::string::npos) << out;
    EXPECT_LT(phase, out.find("done")) << out;
}

// The estimate made before the queue exists is close to the queue's own, so
// the bar does not jump when the queue is built.
TEST_F(RunSample, OperationsNameTheirOwnPhaseAndWriteNothing) {
    const struct {
        RunOperation operation;
        RunPhase phase;
    } cases[] = {
        {RunOperation::Read, RunPhase::kRead},
        {RunOperation::VerifyOnly, RunPhase::kVerify},
        {RunOperation::BlankCheck, RunPhase::kBlankCheck},
        {RunOperation::Detect, RunPhase::kDetect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(RunPhaseName(c.phase));
        session->Run().operation.operation = c.operation;
        // Before the entry has run dry no image's programming is counted in.
        session->Run().programming = false;
        session->Queue().clear();
        EXPECT_EQ(session->SampleRunProgress().linkLeftMs, 0);
        // The operation's own steps.
        AppendReadMemory(session->Queue(), 0, 4096);
        session->Run().programming = true;
        const RunProgressSample s = session->SampleRunProgress();
        EXPECT_EQ(s.phase, c.phase);
        EXPECT_GT(s.linkLeftMs, 0);
        EXPECT_EQ(s.bytesTotal, 0u);
    }
}

TEST_F(RunSample, EstimateBeforeTheQueueMatchesTheQueue) {
    for (const int kb : {8, 64, 512}) {
        SCOPED_TRACE(kb);
        session->Queue().clear();
        BuildProgramming(kb * 1024, false);
        const double queued = session->SampleRunProgress().linkLeftMs;
        const double before =
            EstimateProgramMs(static_cast<std::uint64_t>(kb) * 1024, 29, CharsPerMs(115200), false);
        EXPECT_NEAR(before / queued, 1.0, 0.1) << before << " " << queued;
    }
}

}  // namespace
