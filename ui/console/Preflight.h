#pragma once
// What flashupdate-cli checks before it opens the port: the program folder
// and the report file. A run that would fail on one of them
// later must not stop or erase a PLC first. (A fixed image is checked by
// the dialog's Start, before anything is sent, in every front end.)
#include <string>

#include "ui/console/ConsoleOptions.h"
#include "ui/console/ExitCodes.h"

class CUpdateApp;

struct PreflightResult {
    ExitCode code = kExitSuccess;  // the status the same failure has later in a run
    std::string message;           // empty when every check passed
};

// The program folder given with --folder exists (checked before anything
// else is read from it).
PreflightResult CheckProgramFolder(const std::string& folder);

// The report file can be opened for appending (no row is written).
PreflightResult CheckReportFile(const std::string& path);

// The file --read saves to can be written (an existing one is left as it is
// until the read is done).
PreflightResult CheckOutputFile(const std::string& path);

// --handover: a fresh hand-over flag file was found at start, and a port or
// device the command line names is the one it hands over.
PreflightResult CheckHandover(const ConsoleOptions& options, const CUpdateApp& app);
