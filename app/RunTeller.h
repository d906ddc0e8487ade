#pragma once
// Tells the front end what a run does, on the front end's own thread: the
// statuses and phases the run's course reports (worker's thread, lock held)
// turned into typed events (IRunEvents), and the whole run's progress (share,
// rate, time left) that each progress event carries beside the current
// step's share. It never calls the session: what it needs of the run it is
// given as two functions.
#include <chrono>
#include <functional>

#include "app/RunCourseReports.h"
#include "app/RunEvents.h"
#include "app/RunProgress.h"

class RunTeller : public IRunCourseReports {
  public:
    // `sampleRun` looks at the whole run (lock held); `takeStatus` takes a
    // speed switch, a restart or the run's end on the front end's thread.
    RunTeller(IFrontEndThread& thread, IRunEvents& events,
              std::function<RunProgressSample()> sampleRun,
              std::function<void(int, long)> takeStatus);

    void PostStatus(int code, long value) override { Tell(code, value, false); }
    void PostStepStatus(int code, long value) override { Tell(code, value, true); }
    // Told with the run's progress, which the new phase changes.
    void PhaseChanged(RunPhase phase) override;

    // Runs `task` on the front end's thread.
    void OnFrontEnd(std::function<void()> task) { m_thread.Post(std::move(task)); }
    // A run starts (lock held): its progress from nothing, its time from now.
    void BeginRun();
    // The run ended in `phase` (lock held): its bar ends full or where it
    // stopped, for the front end to be told before the message that ends it.
    RunProgressUpdate Finish(bool succeeded, RunPhase phase);

  private:
    // Any thread: a status told as its event, on the front end's thread.
    // `betweenSteps`: posted from between two steps, when the queue is whole
    // and the whole run may be looked at (never while a queue is being built,
    // whose progress is posted too).
    void Tell(int code, long value, bool betweenSteps);
    // The progress now (lock held): `stepValue` for the dialog's bar (-1:
    // unchanged), the whole run from a look at the queue when `lookAtRun`,
    // else as last looked at.
    void TellProgress(long stepValue, bool lookAtRun);
    RunProgressUpdate ProgressNow(long stepValue) const;
    double RunMs() const;  // since the run began

    IFrontEndThread& m_thread;
    IRunEvents& m_events;
    std::function<RunProgressSample()> m_sampleRun;
    std::function<void(int, long)> m_takeStatus;
    CRunProgress m_runProgress;
    std::chrono::steady_clock::time_point m_runStart{};
};
