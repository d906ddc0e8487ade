#pragma once
// One update (or reset) of one PLC, as a technician's Start in the dialog.
#include "ui/console/ConsoleOptions.h"
#include "ui/console/RunReport.h"

// Runs the dialog against the port (or device) of `options` and fills `row`.
// Returns the exit status.
ExitCode RunSingle(const ConsoleOptions& options, ReportRow& row);
