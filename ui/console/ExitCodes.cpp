#include "ui/console/ExitCodes.h"

#include <array>

namespace {

// Parts of the messages that name a missing or unusable image: running the
// same update again cannot help until the image files or the data change.
constexpr std::array kPermanent = {
    "can't find bin file!",
    "can't find its bin file!",
    "this file does not exist!",
    "Source file lost!",
    "Open file error!",
    "does not exist!",
    "refused",
    "Image too large:",
    "Image empty:",
};

int Severity(ExitCode code) {
    switch (code) {
        case kExitBadSetup:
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
    }
    return "failed";
}
