#pragma once
// Exit status of flashupdate-cli, small enough for any shell, telling a
// script whether to try the same PLC again.
#include <string>

#include "app/RunResult.h"

enum ExitCode : int {
    kExitSuccess = 0,      // "Update Succeed..."
    kExitRetry = 1,        // failed; the same run may succeed again (no answer, time-out)
    kExitBadSetup = 2,     // bad command line or configuration
    kExitFailed = 3,       // failed for good until something changes (no image, image refused)
    kExitInterrupted = 4,  // stopped by Ctrl-C or SIGTERM; the PLC may wait in its bootloader
};

// Exit status of a run that ended for `reason`: the one table that scripts
// and production lines rely on.
ExitCode ExitFor(RunReason reason);

// Of several runs, the one a script must see first: 2, then 4, then 3,
// then 1, then 0.
ExitCode WorstExit(ExitCode a, ExitCode b);

// "success", "retry", "bad-setup", "failed", "interrupted" for the report.
const char* ExitName(ExitCode code);
