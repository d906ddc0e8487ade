#pragma once
// Several PLCs at once: one flashupdate-cli process per port or device, a
// progress line per PLC, a summary table and one report row per PLC.
#include <cstdio>
#include <string>

#include "app/RunProgress.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/ExitCodes.h"

// Runs every target of `options` at the same time; returns the worst exit
// status of them (WorstExit).
ExitCode RunSeveral(const ConsoleOptions& options, std::FILE* out);

// What one line of a child's output says. The child writes --events lines:
// a message box, its progress, its result, or an event the display does not
// need. Any other line (its standard error, a line cut short) is its text.
struct ChildLine {
    enum Kind { kOther, kMessage, kProgress, kResult, kEvent } kind = kOther;
    std::string caption, text;  // kMessage; kResult: the result's message in text
    RunProgressView progress;   // kProgress
    std::string outcome;        // kResult: "success", "failure", ...
};
ChildLine ParseChildLine(const std::string& line);
