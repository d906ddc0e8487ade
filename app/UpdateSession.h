#pragma once
// One update run and everything it needs, free of any window: the serial
// link, the step queue and the exchange log, the reply dispatcher, the link
// worker, the firmware image and the run state. A front end (the dialog, the
// command line) opens the link, starts a run with its options, and shows what
// the session tells it (IRunEvents) on its own thread, reached through the
// task runner it gave (IFrontEndThread); the session never shows anything
// itself.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/LinkWorker.h"
#include "app/ModelTable.h"
#include "app/ProgressCoalescer.h"
#include "app/RunEvents.h"
#include "app/RunOperation.h"
#include "app/RunOptions.h"
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "app/RunStage.h"
#include "app/UpdateApp.h"
#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "platform/UserMessage.h"
#include "protocol/IspEntry.h"
#include "protocol/ReplyDispatcher.h"

class CCommunicationObj;

class UpdateSession {
  public:
    // `events` is told what the run does, on the front end's thread, which
    // `thread` runs the session's tasks on.
    UpdateSession(CUpdateApp& app, IFrontEndThread& thread, IRunEvents& events,
                  const platform::IClock& clock);
    ~UpdateSession();  // worker shutdown, lists emptied, link deleted
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // ---- The front end's side (RunControl.cpp), on its own thread ----
    // The serial link created and the model's sector layout set up, once
    // before the first port is opened.
    void Initialize();
    // Opens the link; the message of its opening is told (none in a
    // hand-over or during the bootloader wait). The worker's ticks start.
    bool OpenLink(const LinkSettings& link);
    // Ticks off (not during the bootloader wait) and the link closed.
    void CloseLink();
    bool IsLinkOpen() const { return m_bLinkOpen; }
    // During the bootloader wait: the link closed and opened at `baud`.
    void SwitchLinkBaud(int baud);
    // Start or Reset: the run's image checked (an update), the entry queue
    // built and the worker started. False when the run ended at once (an
    // image that cannot be programmed): its end is told as any other.
    bool StartRun(const RunOptions& options);
    // How the last run ended; kNone until it has (front end's thread).
    const RunResult& LastRunResult() const { return m_runResult; }

    // ---- A run's parts, from the front end's thread ----
    // Builds the ISP entry queue for this attempt; `askPowerCycle` when the
    // user must power-cycle the PLC before the worker sends anything.
    void BuildEntry(const IspEntryOptions& options, platform::UserMessage& error,
                    bool& askPowerCycle);
    // Stops a run from outside: ticks off, queue emptied, run state ended;
    // the link stays open. Returns how far the run had got.
    RunStage CancelRun();
    // One look at the whole run, as the progress events carry it: takes the
    // worker's lock and walks the queue.
    RunProgressSample SampleRunProgress();
    // The run's phase from its state, told to the events when it changed,
    // with the run's progress (lock held; nothing once the run has ended).
    // Looked at the moment the state may enter another (the entry built, a
    // step finished, a pause tick, the next queue built).
    void NotePhase();

    // ---- Update run (worker thread, lock held) ----
    void ApplyModelSelection();
    bool LoadImageForRun();       // after CPU identification
    void OnButtonUpdate();        // builds the programming queue
    void CountProgramWork();      // the queue's data bytes and loads, once built
    bool PassesBrickGuard();      // the image's code read protection word
    bool PassesRawVectorCheck();  // a raw binary's vector table suits the CPU
    void EmptyQueues();           // queue and exchange log
    void EmptyRunLists();         // queue, exchange log, image lists, resend list

    // ---- The console's other operations (OperationRun.cpp) ----
    // Set before Start; an update unless a front end asks for another.
    OperationRequest m_operation;
    // Read and detect need no image; verify-only chooses one as the update does.
    bool OperationNeedsImage() const;
    void BeginOperation();   // worker: the entry ran dry; the operation's steps
    void FinishOperation();  // worker: the operation's steps ran dry
    // Worker: the answer to a question step (K, N, I, R).
    int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer);
    // The report's record of the bytes an update writes (or verify-only compares).
    void RecordWrittenFlash(const std::vector<std::uint8_t>& flash);
    int TakeReadAnswer(const COrderObj& step, const IspQueryAnswer& answer);
    // Detect: queue the restart of the firmware, or say why it stays in the
    // bootloader; `vectorsRead` when the vector table could be read.
    void DecideRestart(bool vectorsRead);
    // Queues "G ..." that starts the code whose vector table `vectors` holds.
    std::string QueueGo(const std::vector<std::uint8_t>& vectors);
    // If-different: the compare before an update, and what follows it.
    void BeginCompareFirst();
    void FinishCompareFirst(bool same, const std::string& compared);
    // Start-after: the new firmware's start, after the programming queue.
    void QueueStartAfter(const std::vector<std::uint8_t>& flash);
    void NoteWhereLeft(RunFacts& facts) const;
    // Verify-only with start-after: queues the restart of a firmware that
    // was running; false when it stays in the bootloader.
    bool RestartAfterCompare(bool same);
    // An operation's end: its success text, or its failure's reason and text.
    void EndOperation(bool failed, RunReason reason, const std::string& text);

    // ---- The link worker ----
    bool StartWorker() { return m_linkWorker.Start(); }
    void PollLink() { m_linkWorker.PollLink(); }  // one tick; tests drive it with a fake clock
    void SendNextCommand() { m_linkWorker.SendNextCommand(); }
    void TicksOff() { m_linkWorker.TicksOff(); }
    // The worker has nothing to do: its ticks are off (read between ticks).
    bool IsRunIdle() { return m_linkWorker.IsIdle(); }
    // Unit tests drive PollLink themselves: no thread is started then.
    void SetWorkerThreadEnabled(bool enabled) { m_linkWorker.SetThreadEnabled(enabled); }
    bool IsWorkerAlive() const { return m_linkWorker.IsAlive(); }
    void ShutdownWorker() { m_linkWorker.Shutdown(); }
    CLinkWorker& Worker() { return m_linkWorker; }

    // ---- What the link worker asks, for itself and for the replies the
    // reply dispatcher decided on (worker thread) ----
    // A status for the front end (UpdateStatus.h): progress coalesced, then
    // told as a typed event on the front end's thread.
    void PostStatus(int code, long value);
    void EndRunWithFailure(int reason);
    int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                            const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                            std::uint8_t* ispErase);
    // Keeps a message for the front end to show when the run ends, so the
    // worker never waits on a message box.
    void KeepRunMessage(const platform::UserMessage& message);
    void SetModelIndex(int index);
    void SetStepTimeout(int milliseconds);
    void Trace(const char* text);
    void OnQueueRanDry();                       // the queue is empty
    void OnStepGivenUp(const COrderObj* step);  // restart or failure

    // ---- State, public so the front end and tests can see it ----
    CUpdateApp& m_app;
    IFrontEndThread& m_thread;
    IRunEvents& m_events;
    const platform::IClock& m_clock;

    CModelTable m_modelTable;
    int m_nLastSector = 29;
    CSectorLayout m_layout;
    CFirmwareImage m_image;
    std::unique_ptr<CCommunicationObj> m_pComm;
    bool m_bLinkOpen = false;

    std::atomic<bool> m_bEntryPhase{false};
    bool m_bResetMode = false;
    // A run is under way and has not reported its end yet.
    bool m_bRunActive = false;
    // The run's programming queue is built: its running dry is a success.
    bool m_bProgramming = false;
    // The chip answered as a bootloader, so no model was read, and no image
    // was named: the run ends before anything is erased.
    bool m_bNoModelImage = false;
    // The text of a failure that carries its own (FAILURE_IMAGE_REFUSED,
    // FAILURE_OPERATION).
    std::string m_strRunFailure;
    // The reason of a FAILURE_OPERATION, set with m_strRunFailure.
    RunReason m_operationFailure = RunReason::kNoAnswer;
    // The image the last model reply chose in this session: a later run that
    // finds the PLC in its bootloader names it in its advice.
    std::string m_strModelImage;
    // An operation's success text, shown instead of the update's.
    std::string m_strOperationDone;
    // If-different: the compare before the update is under way.
    bool m_bComparingFirst = false;
    // The G command queued to start the firmware at the end; empty: none.
    std::string m_strStartCommand;
    // Verify-only with start-after: the restart runs, then the compare's end.
    bool m_bStartingAfterCompare = false;
    struct CompareEnd {
        bool failed = false;
        RunReason reason = RunReason::kNone;
        std::string text;
    } m_compareEnd;
    // Bytes an operation read: from m_nReadBase on, for m_readData.size() bytes.
    std::uint32_t m_nReadBase = 0;
    std::vector<std::uint8_t> m_readData;
    // Verify-only: the bytes an update writes, from flash address 0.
    std::vector<std::uint8_t> m_expectedFlash;
    // Blank check: the first word that is not erased (its address), if any.
    bool m_bBlankChecked = false;
    bool m_bNotBlank = false;
    std::uint32_t m_nNotBlankAddress = 0;
    std::uint32_t m_nNotBlankWord = 0;
    // Messages the worker found during the run (image choice and load), shown
    // in order before the message that ends the run.
    std::vector<platform::UserMessage> m_runMessages;
    // The station of the run's PLC frames, taken when the run begins.
    std::uint8_t m_runStation = 1;
    // For the whole-run progress: the speed the port was opened at, the
    // fixed image's size known before the run, and the data bytes and RAM
    // loads of the programming queue as it was built.
    int m_nLinkBaud = 0;
    std::uint64_t m_nExpectedImageBytes = 0;
    std::uint64_t m_nProgramBytes = 0;
    int m_nProgramWrites = 0;
    bool m_bProgramCompares = false;
    long long m_nProgramCopyBytes = 0;  // what the queue's copies write, as built
    int m_nAttempt = 0;
    COrderQueue m_queue;
    CExchangeLog m_exchangeLog;

  private:
    // What the link worker asks of the session (worker thread, lock held).
    class CWorkerHost : public ILinkWorkerHost {
      public:
        explicit CWorkerHost(UpdateSession& session) : m_session(session) {}
        CCommunicationObj* Link() override { return m_session.m_pComm.get(); }
        void PostStatus(int code, long value) override { m_session.PostBetweenSteps(code, value); }
        void QueueRanDry() override { m_session.OnQueueRanDry(); }
        void GiveUp(const COrderObj* step) override { m_session.OnStepGivenUp(step); }
        bool SwitchBaudOnPause() override { return m_session.m_app.m_bpsGoto > 0; }
        void TraceRawData(const std::uint8_t* data, int length) override;
        void Trace(const char* text) override { m_session.Trace(text); }
        int StepTimeoutMs() override { return m_session.m_app.m_timeout; }
        void SetStepTimeoutMs(int milliseconds) override { m_session.SetStepTimeout(milliseconds); }
        int RetryLimit() override { return m_session.m_app.m_nRetryLimit; }
        void EndRunWithFailure(int reason) override { m_session.EndRunWithFailure(reason); }
        int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                                std::uint8_t* ispErase) override {
            return m_session.ChooseImageForModel(request, requestLength, reply, replyLength,
                                                 oldType, ispErase);
        }
        void SetModelIndex(int index) override { m_session.SetModelIndex(index); }
        void ApplyModelSelection() override { m_session.ApplyModelSelection(); }
        bool LoadImageForRun() override { return m_session.LoadImageForRun(); }
        int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) override {
            return m_session.TakeQueryAnswer(step, answer);
        }

      private:
        UpdateSession& m_session;
    };

    // The phase from the run's state; a write seen at the queue's head since
    // the programming queue was built.
    RunPhase PhaseNow();
    RunPhase m_phase = RunPhase::kNone;
    bool m_bWritingSeen = false;

    // How a run ended: the result, and before it the messages the worker
    // kept during the run (image choice and load), in order.
    struct RunEnding {
        RunResult result;
        std::vector<platform::UserMessage> messages;
    };
    // Start: the run's image (a hand-over's, the fixed one, or none yet for a
    // choice by model). A fixed image that cannot be programmed ends the run
    // before anything is sent: the failure is returned (kNone when usable).
    RunResult ChooseRunImage();
    // The run state of a new run (Start, Reset, or a restart after a give-up).
    void PrepareRun(std::uint8_t station);
    // The run's end, judged with the lock held (STATUS_FAILED or
    // STATUS_SUCCEEDED with its value): run facts noted, a failed run's lists
    // emptied, the text and reason of the message that ends it.
    RunEnding EndRun(int code, long value);
    // Before "Update Failed!": replies that came only in part are said, with
    // what may hold the port.
    void KeepMissingRepliesNote(std::vector<platform::UserMessage>& messages) const;
    // Where the run has left the PLC, from what went out on the line (lock
    // held): a cancelled run and a failed one say so.
    RunStage StageReached() const;
    // A run's state for its first attempt or a restart, then its entry.
    void BeginRun();
    void EnterIsp();
    // ---- The seam to the front end (RunControl.cpp, RunProgressSample.cpp) ----
    // The worker's statuses, turned into events: each posted to the front
    // end's thread, where the session takes the ones that are its own.
    class CStatusPost {
      public:
        explicit CStatusPost(UpdateSession& session) : m_session(session) {}
        void PostStatus(int code, long value) { m_session.TellStatus(code, value); }

      private:
        UpdateSession& m_session;
    };
    // Any thread: a status told as its event, on the front end's thread.
    void TellStatus(int code, long value);
    // Every step finished, pause tick and pause end is posted from between
    // two steps: the moment to look whether the run entered another phase,
    // and at the whole run, whose queue is then whole (never while a queue
    // is being built, whose progress is posted too).
    void PostBetweenSteps(int code, long value);
    bool m_bBetweenSteps = false;
    // Runs `task` on the front end's thread.
    void OnFrontEnd(std::function<void()> task) { m_thread.Post(std::move(task)); }
    // The progress now (lock held): `stepValue` for the dialog's bar (-1:
    // unchanged), the whole run from a look at the queue when `lookAtRun`,
    // else as last looked at.
    void TellProgress(long stepValue, bool lookAtRun);
    // The look at the whole run behind SampleRunProgress (lock held).
    RunProgressSample SampleLocked();
    // The run ended (lock held): its bar ends full or where it stopped.
    RunProgressUpdate FinishProgress(bool succeeded);
    double RunProgressMs() const;  // since the run was started
    // The worker's speed switch, restart or end of the run (front end's thread).
    void TakeStatus(int code, long value);
    // The worker's restart or end of the run (front end's thread).
    void RestartOrEnd(int code, long value);
    CStatusPost m_status{*this};
    CRunProgress m_runProgress;  // the whole run's share, rate and time left
    std::chrono::steady_clock::time_point m_runProgressStart{};
    LinkSettings m_link;      // as the link was last opened
    RunOptions m_runOptions;  // as the run was started
    RunResult m_runResult;

    CWorkerHost m_workerHost{*this};
    CProgressCoalescer m_progress;  // progress messages, at most one per percent or 20 ms

  public:
    CReplyDispatcher m_dispatcher;
    CLinkWorker m_linkWorker{m_workerHost, m_clock, m_queue, m_dispatcher, m_exchangeLog};
    // The worker's lock: held by the worker for a whole tick and by the
    // front end's thread whenever it touches the queue or the link.
    std::mutex& m_lock = m_linkWorker.Lock();
};
