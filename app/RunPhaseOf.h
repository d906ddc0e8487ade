#pragma once
// The phase a run is in, from its state and its queue: what the front ends
// show and --events tells.
#include "app/ProgrammingRun.h"
#include "app/RunProgress.h"
#include "app/SessionState.h"
#include "link/OrderObj.h"

// The phase from the run's state; notes in `run` a write seen at the queue's
// head since the programming queue was built.
RunPhase PhaseOf(RunState& run, const COrderQueue& queue, const ProgramCounts& counts);
