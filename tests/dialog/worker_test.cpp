// The link worker, tick by tick with a fake clock over a real pseudo-terminal:
// sends, time-outs and give-ups, pause steps, the reply buffer and shutdown.
#include <chrono>
#include <thread>

#include "protocol/UpdateStatus.h"
#include "tests/dialog/DialogFixture.h"

namespace {

class WorkerTest : public DialogTest {
  protected:
    // An open port, a run under way and nothing received yet.
    void StartRun() {
        InitOpen();
        view.Reset();
        dlg->Worker().SetStepTimeoutMs(1000);
        dlg->m_session.Run().entryPhase = true;
        dlg->m_session.Run().active = true;
        dlg->StartWorker();
    }
    // One tick after `ms` milliseconds; returns what went out on the line.
    std::string Tick(int ms) {
        clock.Advance(ms);
        dlg->PollLink();
        return pty.ReadAll();
    }
};

TEST_F(WorkerTest, UnansweredStepIsSentThreeTimesThenGivenUp) {
    struct Case {
        int preamble, resetMode, attempt;
        int expectedCode;
    } cases[] = {
        {0, 0, 0, STATUS_FAILED},
        {1, 0, 0, STATUS_RESTART},
        {1, 0, 1, STATUS_FAILED},  // at most one restart per run
        {1, 1, 0, STATUS_FAILED},  // a reset run never restarts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preamble << c.resetMode << c.attempt);
        StartRun();
        // The probe after the PLC was told to restart is a preamble step.
        const std::string text = c.preamble ? "?\r\n" : "U 49288\r\n";
        dlg->m_session.Queue().push_back(
            c.preamble ? Step("?\r\n", "Synchronized", StepKind::kSyncProbeAfterRestart)
                       : Step("U 49288\r\n", "0", StepKind::kUnlock));
        dlg->m_session.Run().resetMode = c.resetMode;
        dlg->m_session.Run().attempt = c.attempt;

        EXPECT_EQ(Tick(0), text);
        EXPECT_EQ(Tick(999), "");
        EXPECT_EQ(Tick(1), text);
        EXPECT_EQ(Tick(999), "");
        EXPECT_EQ(Tick(1), text);
        EXPECT_EQ(view.Pending(), 0u);
        EXPECT_EQ(Tick(1000), "");
        EXPECT_EQ(view.Pending(), 1u);  // the restart or the failure
        EXPECT_EQ(dlg->m_session.Run().attempt, c.attempt + 1);
        EXPECT_EQ(dlg->m_session.Queue().size(), 1u);  // the dialog's thread empties it
        view.Deliver();
        EXPECT_EQ(dlg->LastRunResult().Ended(), c.expectedCode == STATUS_FAILED);
        EXPECT_EQ(CountMessages("Please power off PLC first,and then power on again!"),
                  c.expectedCode == STATUS_RESTART ? 1 : 0);
        dlg.reset();
    }
}

// A whole-flash erase keeps the bootloader silent for about 100 ms a sector:
// the command is sent again only once that time is also past (30 sectors:
// 12 s allowed on top of the step time-out).
TEST_F(WorkerTest, EraseIsNotSentAgainWhileTheFlashMayStillBeErasing) {
    StartRun();
    dlg->m_session.Queue().push_back(Step("E 0 29\r", "0", StepKind::kErase));
    EXPECT_EQ(Tick(0), "E 0 29\r");
    EXPECT_EQ(Tick(1000), "");
    EXPECT_EQ(Tick(11999), "");
    EXPECT_EQ(Tick(1), "E 0 29\r");
}

TEST_F(WorkerTest, UnansweredProbeIsDroppedAndTheNextStepFollows) {
    StartRun();
    dlg->m_session.Queue().push_back(Step("?\r\n", "Synchronized", StepKind::kSyncProbe));
    dlg->m_session.Queue().push_back(Step("Synchronized\r\n", "OK", StepKind::kSynchronized));
    dlg->Worker().SetStepTimeoutMs(2000);

    EXPECT_EQ(Tick(0), "?\r\n");
    EXPECT_EQ(Tick(2000), "?\r\n");
    EXPECT_EQ(Tick(2000), "?\r\n");
    EXPECT_EQ(Tick(2000), "Synchronized\r\n");
    EXPECT_EQ(dlg->Worker().StepTimeoutMs(), 1000);
    EXPECT_EQ(dlg->m_session.Queue().size(), 1u);
    EXPECT_EQ(view.Pending(), 0u);
}

TEST_F(WorkerTest, PauseShowsProgressThenTheNextStepGetsTwoSends) {
    app.m_bpsGoto = 115200;
    StartRun();
    auto pause = std::make_unique<COrderObj>();
    pause->m_kind = StepKind::kPause;
    dlg->m_session.Queue().push_back(std::move(pause));
    dlg->m_session.Queue().push_back(Step("?\r\n", "Synchronized"));
    // As in a run: the enter-ISP frame before the pause was sent and answered.
    // The accepted reply to that frame makes the pause step current.
    dlg->Worker().SetAwaitingReply(true);
    dlg->SendNextCommand();
    EXPECT_EQ(pty.ReadAll(), "");
    EXPECT_TRUE(dlg->Worker().PauseMode());
    // The speed switch and the wait's Step stage, with its bar at 0.
    view.Deliver();
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B115200));
    EXPECT_EQ(view.texts[IDC_STEP], "Isp Wait......");
    EXPECT_EQ(view.bars, std::vector<int>{0});
    struct Point {
        int advance;
        int bar;
        const char* percent;
    } points[] = {
        {0, 0, "0.00 %"}, {5000, 25, "25.00 %"}, {5000, 50, "50.00 %"}, {9990, 99, "99.95 %"}};
    for (const Point& p : points) {
        view.bars.clear();
        EXPECT_EQ(Tick(p.advance), "");
        view.Deliver();
        EXPECT_EQ(view.bars, std::vector<int>{p.bar});
        EXPECT_EQ(view.texts[IDC_PERCENT], p.percent);
    }
    view.bars.clear();
    EXPECT_EQ(Tick(10), "");
    view.Deliver();
    EXPECT_TRUE(view.bars.empty());
    EXPECT_EQ(view.texts[IDC_STEP], "Synchronize");
    EXPECT_FALSE(dlg->Worker().PauseMode());
    EXPECT_EQ(dlg->m_session.Queue().size(), 1u);

    // The step after the pause goes out through the time-out path, which
    // already counts as the first retry: two sends, then the give-up.
    EXPECT_EQ(Tick(10), "?\r\n");
    EXPECT_EQ(Tick(1000), "?\r\n");
    EXPECT_EQ(Tick(1000), "");
    view.Deliver();
    EXPECT_TRUE(dlg->LastRunResult().Ended());
    EXPECT_EQ(CountMessages("Update Failed!"), 1);
}

TEST_F(WorkerTest, StepWithoutReplyIsDroppedOnTheNextTick) {
    StartRun();
    auto escape = std::make_unique<COrderObj>();
    const std::uint8_t esc = 0x1B;
    escape->SetSend(&esc, 1);
    escape->m_bWaitReply = 0;
    dlg->m_session.Queue().push_back(std::move(escape));
    dlg->m_session.Queue().push_back(Step("U 49288\r\n"));
    EXPECT_EQ(Tick(0), "\x1B");
    EXPECT_EQ(Tick(10), "U 49288\r\n");
}

TEST_F(WorkerTest, ProgrammingStartsOnTheTickAfterTheEntryQueueRanDry) {
    StartRun();
    LoadTinyImage();
    dlg->m_session.Queue().push_back(Step("U 49288\r\n"));
    EXPECT_EQ(Tick(0), "U 49288\r\n");
    pty.Write("U 49288\r\n0\r\n");
    // Once the reply is accepted the entry queue is empty and the
    // programming queue is built; its first command goes out on the next
    // tick, long before a step time-out (1000 ms) could have passed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dlg->m_session.Run().entryPhase && std::chrono::steady_clock::now() < limit) {
        EXPECT_EQ(Tick(0), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(dlg->m_session.Run().entryPhase);
    const std::string sent = Tick(10);
    EXPECT_EQ(sent.substr(0, 2), "P ") << sent;
}

TEST_F(WorkerTest, ReplyBufferKeepsTheNewestBytesAndNeverOverflows) {
    StartRun();
    dlg->m_session.Queue().push_back(Step("J\r\n"));
    dlg->m_session.Queue().front()->m_nReplyLines = 1;
    EXPECT_EQ(Tick(0), "J\r\n");
    std::string last;
    auto deliver = [&](int i) {
        // 200-byte lines the step never accepts.
        last = std::string(198, static_cast<char>('a' + i)) + "\r\n";
        pty.Write(last);
        for (int t = 0; t < 100 && dlg->Worker().LastChunkLength() == 0; ++t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Tick(1);
        }
        ASSERT_GT(dlg->Worker().LastChunkLength(), 0) << "reply " << i << " not delivered";
        dlg->Worker().ClearLastChunk();
    };
    // Six replies (1200 bytes) fill the 1024-byte buffer; the oldest bytes go.
    for (int i = 0; i < 6; ++i) deliver(i);
    ASSERT_EQ(dlg->Worker().ReplyBytes().size(), 1024u);
    EXPECT_EQ(dlg->Worker().ReplyBytes().substr(1024 - 200), last);
    // A full buffer is emptied before the next reply is added.
    deliver(6);
    EXPECT_EQ(dlg->Worker().ReplyBytes(), last);
    EXPECT_EQ(dlg->m_session.Queue().size(), 1u);
}

TEST_F(WorkerTest, ShutdownEndsTheWorkerWhileAStepAwaitsItsReply) {
    dlg = std::make_unique<CUpdateDlg>(app, view, clock);
    dlg->m_strDeviceOverride = pty.SlavePath();
    dlg->OnInitDialog();
    dlg->OnButtonOpen();
    dlg->m_session.Queue().push_back(Step("J\r\n"));
    dlg->m_session.Run().active = true;
    ASSERT_TRUE(dlg->StartWorker());
    // Wait for the send: the worker now waits for a reply that never comes.
    std::string sent;
    for (int i = 0; i < 500 && sent.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sent = pty.ReadAll();
    }
    ASSERT_EQ(sent, "J\r\n");
    ASSERT_TRUE(dlg->IsWorkerAlive());
    const auto start = std::chrono::steady_clock::now();
    dlg->ShutdownWorker();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(dlg->IsWorkerAlive());
    // One tick is 10 ms; allow for a loaded machine under sanitizers.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

}  // namespace

namespace {

// A fast run finishes thousands of steps: the views get a progress message
// only when the whole percent changes or 20 ms went by, and always the 100 %.
TEST_F(WorkerTest, ProgressIsCoalescedToOnePerPercentOr20Ms) {
    InitOpen();
    view.Reset();
    for (long value = 0; value <= 1000000; value += 100)
        dlg->m_session.PostStatus(STATUS_PROGRESS, value);
    view.Deliver();
    ASSERT_EQ(view.bars.size(), 101u);
    for (std::size_t i = 0; i < view.bars.size(); ++i) EXPECT_EQ(view.bars[i], static_cast<int>(i));
    EXPECT_EQ(view.texts[IDC_PERCENT], "100.00 %");
    // Within a percent, one message per 20 ms.
    view.bars.clear();
    dlg->m_session.PostStatus(STATUS_PROGRESS, 505000);
    dlg->m_session.PostStatus(STATUS_PROGRESS, 506000);
    clock.Advance(19);
    dlg->m_session.PostStatus(STATUS_PROGRESS, 507000);
    view.Deliver();
    EXPECT_EQ(view.texts[IDC_PERCENT], "50.50 %");
    clock.Advance(1);
    dlg->m_session.PostStatus(STATUS_PROGRESS, 508000);
    view.Deliver();
    EXPECT_EQ(view.texts[IDC_PERCENT], "50.80 %");
    EXPECT_EQ(view.bars, (std::vector<int>{50, 50}));
}

}  // namespace
