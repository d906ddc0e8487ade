#pragma once
// Several PLCs at once: one flashupdate-cli process per port or device, a
// progress line per PLC, a summary table and one report row per PLC.
#include <cstdio>
#include <string>

#include "ui/console/ConsoleOptions.h"
#include "ui/console/ExitCodes.h"

// Runs every target of `options` at the same time; returns the worst exit
// status of them (WorstExit).
ExitCode RunSeveral(const ConsoleOptions& options, std::FILE* out);

// What one line of a child's plain output says: a message box
// ("[caption] text") or the progress ("Step  [####....] 12.34 %").
struct ChildLine {
    enum Kind { kOther, kMessage, kProgress } kind = kOther;
    std::string caption, text;  // kMessage
    std::string step, percent;  // kProgress
};
ChildLine ParseChildLine(const std::string& line);
