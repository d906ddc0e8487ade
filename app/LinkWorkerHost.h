#pragma once
// What the link worker asks of the run that owns it (its session), on the
// worker's thread with the lock held: the run's course, and the decisions
// the replies leave to the run. Everything else a run sets for the worker
// (its link, time-out, retries, send-ahead, speed switch) it is given before
// the run (LinkWorkerSettings); it asks nothing of it.
#include <cstdint>

#include "link/OrderObj.h"
#include "protocol/IspQuery.h"

class ILinkWorkerHost {
  public:
    virtual ~ILinkWorkerHost() = default;
    // A status for the front end (STATUS_* with its value); every finished
    // step, pause tick and pause end is one.
    virtual void PostStepStatus(int code, long value) = 0;
    // The queue is empty: the run goes on to its next phase, or ends.
    virtual void QueueRanDry() = 0;
    // A step got no accepted reply in its sends: a restart or a failure.
    virtual void GiveUp(const COrderObj* step) = 0;
    // Ends the run: ticks off and STATUS_FAILED with `reason`.
    virtual void EndRunWithFailure(int reason) = 0;
    virtual void Trace(const char* text) = 0;
    // The raw bytes behind a data line, for the trace.
    virtual void TraceRawData(const std::uint8_t* data, int length) = 0;
};

// What the replies leave to the run: the reply dispatcher's asks.
class IReplyDecisions {
  public:
    virtual ~IReplyDecisions() = default;
    // Read-model exchange: the image for the model in `reply` (0 when one
    // was chosen); oldType and ispErase are the choice's single-byte outputs.
    virtual int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                    const std::uint8_t* reply, int replyLength,
                                    std::uint8_t* oldType, std::uint8_t* ispErase) = 0;
    // CPU identification's follow-up: the model table row `modelIndex` (-1
    // for a CPU the table does not know), the model's sector layout, and the
    // run's image: false when it could not be loaded (the queue is emptied
    // and the ticks off then).
    virtual bool CpuIdentified(int modelIndex) = 0;
    // The whole answer to a question step: 1 when the run goes on, -1 when
    // the run ended.
    virtual int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) = 0;
};
