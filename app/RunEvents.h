#pragma once
// What a run tells the front end that started it, typed: the phase it enters,
// its progress, the dialog's Step stage, a run (or its restart after a power
// cycle) beginning, each message the user reads, the link opened again at
// another speed, and how the run ended. Every event arrives on the front
// end's own thread, in order: the session hands them to the task runner the
// front end gave it (IFrontEndThread), never calls them from the worker.
#include <functional>

#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "platform/UserMessage.h"

// "Run this task on my thread": the one primitive a front end gives the
// session to reach its thread (wx CallAfter, a posted window message, the
// console's own queue it drains). Callable from any thread; tasks run in
// posting order.
class IFrontEndThread {
  public:
    virtual ~IFrontEndThread() = default;
    virtual void Post(std::function<void()> task) = 0;
};

// The stage the dialog's Step text names while a run is under way.
enum class RunStep {
    kUpdate,       // "Update......": the programming queue is built
    kIspWait,      // "Isp Wait......": the PLC restarts into its bootloader
    kSynchronize,  // "Synchronize": the wait is over
};

// The run's progress: the current step's share for the dialog's bar, and the
// whole run (phase, share, bytes, rate, time left) for the command line. At
// most one per whole percent or 20 ms while a step runs; always one at each
// phase, at each Step stage and at the run's end.
struct RunProgressUpdate {
    long stepValue = -1;    // percent x 10000 of the current step; -1: unchanged
    RunProgressView run;    // the whole run; run.state says whether it ended
    bool runShown = false;  // `run` is under way or ended (false before the first look)
};

class IRunEvents {
  public:
    virtual ~IRunEvents() = default;
    // The run entered `phase`.
    virtual void OnPhase(RunPhase /*phase*/) {}
    virtual void OnProgress(const RunProgressUpdate& /*progress*/) {}
    virtual void OnStep(RunStep /*step*/) {}
    // A run begins, or begins again after the PLC was power-cycled.
    virtual void OnRunBegun(bool /*resetMode*/) {}
    // A message for the user: the port opened or not, an entry problem, the
    // request to power-cycle the PLC (the worker sends nothing before it
    // returns), what the worker kept during the run.
    virtual void OnMessage(const platform::UserMessage& message) = 0;
    // During the bootloader wait the link was closed and opened at `baud`
    // (IsLinkOpen says whether it opened).
    virtual void OnLinkReopened(int /*baud*/) {}
    // The run ended: refused at Start, failed or succeeded.
    virtual void OnFinished(const RunResult& result) = 0;
};
