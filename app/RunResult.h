#pragma once
// How a run ended, typed: what a front end acts on (an exit status, a report
// row) without reading the text of the message box that the user sees.
#include <string>

#include "app/RunFacts.h"
#include "app/RunStage.h"
#include "platform/UserMessage.h"

enum class RunReason {
    kNone,            // no run has ended since the last Start
    kSucceeded,       // the update, or the operation, did what was asked
    kNoAnswer,        // the PLC or its bootloader did not answer as it should ("Update Failed!")
    kVerifyFailed,    // the compare after a copy found a difference
    kNoImage,         // no image for the model, or the image file is missing or unreadable
    kImageRefused,    // the image is empty, too large or has no vector table
    kCrpRefused,      // the image would lock the chip for good
    kNoModel,         // a PLC in its bootloader: no model read, no image named
    kChipAnswer,      // an operation's answer that a new run would repeat (differs, not blank,
                      // read protected, range beyond the flash)
    kFileNotWritten,  // --read: the flash was read, the file could not be written
};

struct RunResult {
    RunReason reason = RunReason::kNone;
    std::string message;  // the text of the box that ended the run; may be empty
    RunFacts facts;       // what the run learned about the PLC, as it ended
    // Where a failed run left the PLC (kNotTouched for a success and for a
    // failure found before anything was sent).
    RunStage stage = RunStage::kNotTouched;

    bool Ended() const { return reason != RunReason::kNone; }
    bool Succeeded() const { return reason == RunReason::kSucceeded; }
};

// The box that shows how a run ended: its text under "OK" after a success,
// under "ERR" after a failure; empty for a failure that gave no text.
inline platform::UserMessage EndingMessage(const RunResult& result) {
    if (result.Succeeded()) return {result.message, "OK", platform::MessageIcon::None};
    return platform::ErrorMessage(result.message);
}
