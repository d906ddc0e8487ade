#pragma once
// What flashupdate-cli checks before it opens the port: the program folder,
// its libraries and the report file. A run that would fail on one of them
// later must not stop or erase a PLC first. (A fixed image is checked by
// the dialog's Start, before anything is sent, in every front end.)
#include <string>

#include "app/UpdateApp.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/ExitCodes.h"

struct PreflightResult {
    ExitCode code = kExitSuccess;  // the status the same failure has later in a run
    std::string message;           // empty when every check passed
};

// What a run will need. `folder` ends with the path separator.
struct RunNeeds {
    std::string folder;
    std::string fixedImage;     // --image, binfile= or a hand-over's image; empty: by model
    bool imageByModel = false;  // the PLC's model chooses the image through the libraries
    bool needsImage = true;     // false for the reset run
};

// The image every path of the run uses whatever the PLC's model: binfile=
// (which --image sets), or the image a hand-over names; empty: by model.
std::string FixedImage(const CUpdateApp& app);
// What the run of `options` needs, with the program folder's settings (and
// hand-over) read into `app` and the command line applied.
RunNeeds NeedsOf(const ConsoleOptions& options, const CUpdateApp& app);

// The program folder given with --folder exists (checked before anything
// else is read from it).
PreflightResult CheckProgramFolder(const std::string& folder);

// The report file can be opened for appending (no row is written).
PreflightResult CheckReportFile(const std::string& path);

// The libraries are there when the model chooses the image.
PreflightResult CheckBeforeRun(const RunNeeds& needs);
