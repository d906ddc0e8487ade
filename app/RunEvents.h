#pragma once
// What a run tells the front end that started it, typed: the phase it enters,
// a run (or its restart after a power cycle) beginning, each message the user
// reads, the link opened again at another speed, and how the run ended. All
// but the phase arrive on the front end's own thread, in order, while the
// front end hands the session the statuses its worker posted.
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "platform/UserMessage.h"

class IRunEvents {
  public:
    virtual ~IRunEvents() = default;
    // The run entered `phase`: told on the thread that changed the run's
    // state (often the worker), with the worker's lock held.
    virtual void OnPhase(RunPhase /*phase*/) {}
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
