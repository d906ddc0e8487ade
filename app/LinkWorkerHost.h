#pragma once
// What the link worker asks of the run that owns it (its session), on the
// worker's thread with the lock held: the run's course, and the decisions
// the replies leave to the run. The run never calls the worker back: what the
// worker does next it returns. Everything else a run sets for the worker
// (its link, time-out, retries, send-ahead, speed switch) it is given before
// the run (LinkWorkerSettings).
#include <cstdint>

#include "link/OrderObj.h"
#include "protocol/DispatchResult.h"
#include "protocol/IspQuery.h"

// What a run sets for the worker before it starts.
struct LinkWorkerSettings {
    int stepTimeoutMs = 2000;  // until a reply or the run's entry sets another
    int retryLimit = 3;        // sends of a step before it is given up
    bool sendAhead = true;
    bool switchBaudOnPause = false;  // a speed switch is due when a pause step begins
};

// What the worker does once the run has taken a queue that ran dry.
struct NextQueue {
    bool run = false;       // the run built the next queue: the ticks go on
    int stepTimeoutMs = 0;  // > 0: the step time-out from its first step on
};

class ILinkWorkerHost {
  public:
    virtual ~ILinkWorkerHost() = default;
    // A status for the front end (STATUS_* with its value); every finished
    // step, pause tick and pause end is one.
    virtual void PostStepStatus(int code, long value) = 0;
    // The queue is empty (the ticks are off): the run goes on to its next
    // phase, or ends.
    virtual NextQueue QueueRanDry() = 0;
    // A step got no accepted reply in its sends: a restart or a failure.
    virtual void GiveUp(const COrderObj* step) = 0;
    // The run failed (the worker has turned its ticks off): STATUS_FAILED
    // with `reason`.
    virtual void EndRunWithFailure(int reason) = 0;
    virtual void Trace(const char* text) = 0;
    // The raw bytes behind a data line, for the trace.
    virtual void TraceRawData(const std::uint8_t* data, int length) = 0;
};

// What the replies leave to the run: the reply dispatcher's asks.
class IReplyDecisions {
  public:
    virtual ~IReplyDecisions() = default;
    // Read-model exchange: the image for the model in `reply`, and what the
    // run decides with it before the PLC is stopped. `plcRunning`: the model
    // was read before the stop frame, so the PLC still runs its program.
    virtual ModelReadAnswer ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                                const std::uint8_t* reply, int replyLength,
                                                bool plcRunning) = 0;
    // CPU identification's follow-up: the model table row `modelIndex` (-1
    // for a CPU the table does not know), the model's sector layout, and the
    // run's image: false when it could not be loaded (the queue is emptied;
    // the worker turns its ticks off).
    virtual bool CpuIdentified(int modelIndex) = 0;
    // The whole answer to a question step: 1 when the run goes on, -1 when
    // the run ended (the worker turns its ticks off).
    virtual int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) = 0;
};
