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

// What one line of a child's output says: a message box ("[caption] text")
// or its progress (a --progress-lines line).
struct ChildLine {
    enum Kind { kOther, kMessage, kProgress } kind = kOther;
    std::string caption, text;  // kMessage
    RunProgressView progress;   // kProgress
};
ChildLine ParseChildLine(const std::string& line);
