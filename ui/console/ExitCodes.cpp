#include "ui/console/ExitCodes.h"

#include <array>

namespace {

// Beginnings of messages that decide the status on their own, before the
// parts below are looked for: an image that can never be programmed, and a
// PLC found waiting in its bootloader, which a run with the image named may
// still update.
constexpr struct {
    const char* start;
    ExitCode code;
} kLeading[] = {
    {"Image too large:", kExitFailed},
    {"Image empty:", kExitFailed},
    {"Image without vector table:", kExitFailed},
    {"The PLC is in its bootloader", kExitRetry},
    // The chip answered the question: running again gives the same answer.
    {"Verify failed:", kExitFailed},
    {"Not blank:", kExitFailed},
    {"Read done, but", kExitBadSetup},
};

// Parts of the messages that name a missing or unusable image: running the
// same update again cannot help until the image files or the data change.
constexpr std::array kPermanent = {
    "can't find bin file!",
    "can't find its bin file!",
    "this file does not exist!",
    "Source file lost!",
    "Open file error!",
    // The image loader's "PATH lost, ..." and "PATH file corruption, ...".
    "please contact QUIL Electronics",
    "does not exist!",
    "refused",
};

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

ExitCode ClassifyFailure(const std::string& message) {
    for (const auto& leading : kLeading)
        if (message.rfind(leading.start, 0) == 0) return leading.code;
    for (const char* part : kPermanent)
        if (message.find(part) != std::string::npos) return kExitFailed;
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
