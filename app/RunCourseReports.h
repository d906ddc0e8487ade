#pragma once
// What a run's course reports to the session that owns it (worker's thread,
// lock held); the session's RunTeller tells the front end.
#include "app/RunProgress.h"

class IRunCourseReports {
  public:
    virtual ~IRunCourseReports() = default;
    // A status (UpdateStatus.h with its value).
    virtual void PostStatus(int code, long value) = 0;
    // A status from between two steps (a step finished, a pause tick or its
    // end): the queue is whole, the whole run may be looked at.
    virtual void PostStepStatus(int code, long value) = 0;
    // The run entered `phase`.
    virtual void PhaseChanged(RunPhase phase) = 0;
};
