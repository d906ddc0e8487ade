#pragma once
// The command line's view of one run for whoever follows it from outside:
// --events (a script, a test station, the several-PLC run reading its
// children's lines). The console feeds it from the session's one event stream
// (IRunEvents, on the console's thread): the phase, the whole run's progress
// as shown, each message box the user would see, and how it ended, with what
// only the command line knows (interrupted, the time limit, the exit status).
#include <cstdint>
#include <string>

#include "app/RunFacts.h"
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "platform/UserMessage.h"

struct RunProgressEvent {
    RunPhase phase = RunPhase::kNone;
    double percent = 0;  // of the whole run, 0..100; never decreases
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;  // 0: not known
    double bytesPerSecond = 0;     // 0: not known
    double secondsLeft = -1;       // < 0: not known
};

// How a run ended, beyond the reason the run itself gives.
enum class RunOutcome {
    kSucceeded,
    kFailed,       // the run ended with a failure: the reason says which
    kInterrupted,  // stopped from outside (Ctrl-C, SIGTERM)
    kNoResult,     // the time limit passed, or the run stopped without a result
    kNotStarted,   // refused before anything was sent: the folder, an image, the port
};

struct RunEnd {
    RunOutcome outcome = RunOutcome::kNoResult;
    RunReason reason = RunReason::kNone;  // kNone when the run gave none
    std::string message;                  // the text that ended the run
    int exitStatus = 1;                   // what the program exits with
    std::string operation;                // "update", "reset", "read", ...
    std::string image;                    // the image file the run used; empty: none
    std::string imageSha256;              // SHA-256 of that file; empty: not read
    std::string imageSigner;              // ID of the key that signed it; empty: none checked
    RunFacts facts;
};

class IRunObserver {
  public:
    virtual ~IRunObserver() = default;
    virtual void OnPhase(RunPhase phase) = 0;
    virtual void OnProgress(const RunProgressEvent& progress) = 0;
    virtual void OnMessage(const platform::UserMessage& message) = 0;
    virtual void OnFinished(const RunEnd& end) = 0;
};

// "succeeded", "no-answer", ...: one word each, for machine-readable lines.
const char* RunReasonKey(RunReason reason);
const char* RunOutcomeKey(RunOutcome outcome);
