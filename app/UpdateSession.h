#pragma once
// One update run and everything it needs, free of any window: the serial
// link, the step queue and the exchange log, the reply dispatcher, the link
// worker, the firmware image and the run state. A front end (the dialog, the
// command line) opens the link, starts a run with its request, and shows
// what the session tells it (IRunEvents) on its own thread, reached through
// the task runner it gave (IFrontEndThread); the session never shows anything
// itself. What happens on the worker's thread is the run's course
// (RunCourse), which the session owns beside the worker; what the course
// reports is told to the front end by the session's RunTeller.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/LinkWorker.h"
#include "app/RunCourse.h"
#include "app/RunEvents.h"
#include "app/RunOptions.h"
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "app/RunStage.h"
#include "app/RunTeller.h"
#include "app/SessionState.h"
#include "app/UpdateApp.h"
#include "image/FirmwareImage.h"
#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "platform/UserMessage.h"
#include "protocol/IspEntry.h"
#include "protocol/ReplyDispatcher.h"

class CCommunicationObj;

class UpdateSession {
  public:
    // `app` is the configuration read at start; `events` is told what the
    // run does, on the front end's thread, which `thread` runs the session's
    // tasks on.
    UpdateSession(const CUpdateApp& app, IFrontEndThread& thread, IRunEvents& events,
                  const platform::IClock& clock);
    ~UpdateSession();  // worker shutdown, lists emptied, link deleted
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // ---- The front end's side (RunControl.cpp), on its own thread ----
    // The serial link created and the model's sector layout set up, once
    // before the first port is opened.
    void Initialize();
    // Opens the request's link; the message of its opening is told (none in
    // a hand-over or during the bootloader wait). The worker's ticks start.
    bool OpenLink(const RunOptions& request);
    // Ticks off (not during the bootloader wait) and the link closed.
    void CloseLink();
    bool IsLinkOpen() const { return m_link.open; }
    // During the bootloader wait: the link closed and opened at `baud`.
    void SwitchLinkBaud(int baud);
    // Start or Reset with the run's request: the run's image checked (an
    // update), the entry queue built and the worker started. False when the
    // run ended at once (an image that cannot be programmed): its end is
    // told as any other.
    bool StartRun(const RunOptions& request);
    // The command line's check before it locks the device and opens the
    // link: the request's fixed or handed-over image, as Start checks it.
    // False when it is refused: the run has ended, told as after Start.
    bool CheckImageBeforeLink(const RunOptions& request);
    // How the last run ended; kNone until it has (front end's thread).
    const RunResult& LastRunResult() const { return m_course.Run().result; }
    // A run of this session succeeded (a hand-over's end deletes its flag).
    bool AnyRunSucceeded() const { return m_course.Run().anySucceeded; }
    // What the run under way (or the last one) learned so far.
    RunFacts RunFactsNow() const;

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

    // ---- Update run (worker thread, lock held), carried out by the course ----
    void ApplyModelSelection() { m_course.ApplyModelSelection(); }
    // After CPU identification; false (ticks off) when the image could not be loaded.
    bool LoadImageForRun();
    void OnButtonUpdate();  // builds the programming queue; the worker goes on with it
    void CountProgramWork() { m_course.CountProgramWork(); }
    void EmptyQueues() { m_course.EmptyQueues(); }      // queue and exchange log
    void EmptyRunLists() { m_course.EmptyRunLists(); }  // queue, log, image lists, resends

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
    // The worker's lock: held by the worker for a whole tick and by the
    // front end's thread whenever it touches the queue or the link.
    std::mutex& Lock() { return m_linkWorker.Lock(); }
    // A status (UpdateStatus.h): progress coalesced, then told to the front
    // end as its typed event.
    void PostStatus(int code, long value) { m_course.PostStatus(code, value); }
    // A line for the trace channel.
    void Trace(const char* text) { m_app.Trace(text); }

    // ---- The session's parts, for the dialog's controls and for tests ----
    SessionLink& Link() { return m_link; }
    ChipModel& Chip() { return m_course.Chip(); }
    RunState& Run() { return m_course.Run(); }
    const RunState& Run() const { return m_course.Run(); }
    COrderQueue& Queue() { return m_queue; }
    CExchangeLog& ExchangeLog() { return m_exchangeLog; }
    CFirmwareImage& Image() { return m_course.Image(); }

  private:
    // How a run ended: the result, and before it the messages the worker
    // kept during the run (image choice and load), in order.
    struct RunEnding {
        RunResult result;
        std::vector<platform::UserMessage> messages;
    };
    // Opens `link`; `quiet`: no message when it opened.
    bool OpenLinkAt(const LinkSettings& link, bool quiet);
    // Start: the run's image (a hand-over's, the fixed one, or none yet for a
    // choice by model). A fixed image that cannot be programmed ends the run
    // before anything is sent: the failure is returned (kNone when usable).
    RunResult ChooseRunImage();
    // ChooseRunImage for the request taken; a refusal ends the run and is told.
    bool RunImageUsable();
    // An image chosen by model needs the image library (ZANUpdate): without
    // it the run ends before anything is sent (kNone when it is there).
    RunResult CheckModelLibraries();
    // The run state of a new run (Start, Reset, or a restart after a give-up).
    void PrepareRun();
    // A run's state for its first attempt or a restart, then its entry.
    void BeginRun();
    void EnterIsp();
    // The look at the whole run behind SampleRunProgress (lock held).
    RunProgressSample SampleLocked();
    // The worker's speed switch, restart or end of the run (front end's thread).
    void TakeStatus(int code, long value);
    // The worker's restart or end of the run (front end's thread).
    void RestartOrEnd(int code, long value);
    // The run's end, judged with the lock held (STATUS_FAILED or
    // STATUS_SUCCEEDED with its value): run facts noted, a failed run's lists
    // emptied, the text and reason of the message that ends it.
    RunEnding EndRun(int code, long value);
    void NoteRunEndFacts(int code, long value);
    RunResult FailedRunResult(long failure, std::vector<platform::UserMessage>& messages);
    std::string SucceededRunText() const;
    // An update that succeeded: where it leaves the PLC, and whether G started it.
    void NoteWhereLeft(RunFacts& facts) const;
    // Before "Update Failed!": replies that came only in part are said, with
    // what may hold the port.
    void KeepMissingRepliesNote(std::vector<platform::UserMessage>& messages) const;
    // Where the run has left the PLC, from what went out on the line (lock held).
    RunStage StageReachedNow() const;
    const CUpdateApp& m_app;
    IRunEvents& m_events;
    const platform::IClock& m_clock;
    // The course's statuses and phases told to the front end on its thread.
    RunTeller m_teller;

    SessionLink m_link;
    COrderQueue m_queue;
    CExchangeLog m_exchangeLog;
    CReplyDispatcher m_dispatcher;
    RunCourse m_course{m_app, m_teller, m_clock,
                       RunCourseParts{m_queue, m_exchangeLog, m_dispatcher, m_link}};
    CLinkWorker m_linkWorker{m_course, m_course, m_clock, m_queue, m_dispatcher, m_exchangeLog};
};
