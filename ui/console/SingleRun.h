#pragma once
// One update (or reset) of one PLC, as a technician's Start in the dialog.
#include "app/RunObserver.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/RunReport.h"

// Runs the dialog against the port (or device) of `options` and fills `row`
// and `end`. Returns the exit status. With an `observer` the run's phases,
// progress and messages go to it and nothing is printed on standard output;
// the caller tells it the end.
ExitCode RunSingle(const ConsoleOptions& options, ReportRow& row, IRunObserver* observer,
                   RunEnd& end);
