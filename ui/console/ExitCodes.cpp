#include "ui/console/ExitCodes.h"

namespace {

int Severity(ExitCode code) {
    switch (code) {
        case kExitBadSetup:
            return 4;
        case kExitInterrupted:
            return 3;
        case kExitFailed:
            return 2;
        case kExitRetry:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

ExitCode ExitFor(RunReason reason) {
    switch (reason) {
        case RunReason::kSucceeded:
            return kExitSuccess;
        // Running the same command again can succeed: the line, the PLC's
        // power, or an image named for a PLC found in its bootloader.
        case RunReason::kNone:
        case RunReason::kNoAnswer:
        case RunReason::kVerifyFailed:
        case RunReason::kNoModel:
            return kExitRetry;
        // The same run gives the same answer until the image files, the
        // product data or the chip change.
        case RunReason::kNoImage:
        case RunReason::kImageRefused:
        case RunReason::kCrpRefused:
        case RunReason::kChipAnswer:
            return kExitFailed;
        case RunReason::kFileNotWritten:
            return kExitBadSetup;
    }
    return kExitRetry;
}

ExitCode WorstExit(ExitCode a, ExitCode b) { return Severity(a) >= Severity(b) ? a : b; }

const char* ExitName(ExitCode code) {
    switch (code) {
        case kExitSuccess:
            return "success";
        case kExitRetry:
            return "retry";
        case kExitBadSetup:
            return "bad-setup";
        case kExitFailed:
            return "failed";
        case kExitInterrupted:
            return "interrupted";
    }
    return "failed";
}
