#pragma once
// What the reply dispatcher hands back to the link worker: the dispatcher
// decides, the worker carries the decision out through its host. The worker
// does the effects in the order the fields are listed: trace lines, the step
// time-out, the progress, the end of the run.
#include <cstdint>
#include <string>
#include <vector>

#include "link/OrderObj.h"
#include "protocol/IspQuery.h"

// A decision that only the run can take, asked for in the middle of a reply.
// The worker answers it with the dispatcher's matching Finish call, which
// finishes the step and returns the rest of the effects.
enum class DispatchAsk {
    kNone,
    kChooseImage,  // model read: choose the image, decide before the stop (FinishModelRead)
    kIdentifyCpu,  // part ID read: set the model, load the image (FinishPartId)
    kTakeAnswer,   // a question step's whole answer (FinishQuery)
};

// The run's answer to a model read (DispatchAsk::kChooseImage).
struct ModelReadAnswer {
    enum class Next {
        kGoOn,     // an image was chosen, or none is needed: the step is finished
        kNoImage,  // no image for the model: the run ends with FAILURE_SOURCE_LOST
        kEnded,    // the run has ended itself (its own failure or success posted)
    };
    Next next = Next::kGoOn;
    std::uint8_t oldType = 0;  // the choice's outputs, as the selection reports them
    std::uint8_t ispErase = 0;
};

struct DispatchResult {
    static constexpr int kNoFailure = -1;

    // 1 when the current step is finished (the worker sends the next head),
    // -1 while it still waits, after the run was ended, or while an ask is
    // open; 0 when the queue is empty.
    int code = -1;
    std::vector<std::string> traces;  // lines for the trace channel
    int stepTimeoutMs = 0;            // the worker's step time-out from now on; 0 keeps it
    long progress = -1;               // a progress value to post (percent x 10000); -1 none
    int failure = kNoFailure;         // a FAILURE_* reason: the run ends

    DispatchAsk ask = DispatchAsk::kNone;
    // Every ask: the step that asks (still the queue's head), what it sent
    // (held by the dispatcher until the Finish call) and its reply (within
    // the bytes handed to OnReceive).
    const COrderObj* step = nullptr;
    const std::uint8_t* request = nullptr;
    int requestLength = 0;
    const std::uint8_t* reply = nullptr;
    int replyLength = 0;
    // kIdentifyCpu: the model table row of the CPU found; -1 for a CPU the
    // table does not know (the model stays as it is).
    int modelIndex = -1;
    // kTakeAnswer: the question's whole answer.
    IspQueryAnswer answer;
};
