#include "app/RunObserver.h"

const char* RunReasonKey(RunReason reason) {
    switch (reason) {
        case RunReason::kNone:
            return "none";
        case RunReason::kSucceeded:
            return "succeeded";
        case RunReason::kNoAnswer:
            return "no-answer";
        case RunReason::kVerifyFailed:
            return "verify-failed";
        case RunReason::kNoImage:
            return "no-image";
        case RunReason::kImageRefused:
            return "image-refused";
        case RunReason::kCrpRefused:
            return "crp-refused";
        case RunReason::kNoModel:
            return "no-model";
        case RunReason::kChipAnswer:
            return "chip-answer";
        case RunReason::kFileNotWritten:
            return "file-not-written";
    }
    return "none";
}

const char* RunOutcomeKey(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kSucceeded:
            return "success";
        case RunOutcome::kFailed:
            return "failure";
        case RunOutcome::kInterrupted:
            return "interrupted";
        case RunOutcome::kNoResult:
            return "no-result";
        case RunOutcome::kNotStarted:
            return "not-started";
    }
    return "no-result";
}
