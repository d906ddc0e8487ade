// Where a stopped or failed run has left the PLC, and what to do next: what
// went out on the line tells.
#include "app/RunStage.h"

#include "link/ExchangeLog.h"

namespace {

// Erase and copy RAM to flash are the bootloader's only commands that
// change the flash.
bool ChangesFlash(const CExchangeLog::Entry& entry) {
    return entry.sent && (entry.kind == StepKind::kErase || entry.kind == StepKind::kCopy);
}

// A frame that went to the PLC of this run.
bool IsFrame(const CExchangeLog::Entry& entry, StepKind kind, std::uint8_t station) {
    return entry.sent && entry.kind == kind && !entry.bytes.empty() && entry.bytes[0] == station;
}

// The bootloader was reached: synchronised or unlocked.
bool InBootloader(const CExchangeLog::Entry& entry) {
    return entry.sent && (entry.kind == StepKind::kSynchronized || entry.kind == StepKind::kUnlock);
}

}  // namespace

const char* RunStageText(RunStage stage) {
    switch (stage) {
        case RunStage::kNotTouched:
            return "The PLC was not touched: nothing that changes its state was sent.";
        case RunStage::kPlcStopped:
            return "The PLC was stopped by the stop frame: its program is not running. Power it "
                   "off and on to start its program, or run the update again.";
        case RunStage::kBootloader:
            return "The PLC is in its bootloader with its flash unchanged. Power it off and on "
                   "to start the old firmware, or run the update again.";
        case RunStage::kFlashChanged:
            // Stopped in the middle of a RAM load, the bootloader still waits
            // for the rest of its data and would take the next run's commands
            // for it; a power cycle starts it afresh (and, the vector table
            // being written last, in the bootloader).
            return "The PLC is in its bootloader with its flash erased or partly written: it "
                   "will not start its program. Power it off and on, then run the update "
                   "again.";
    }
    return "";
}

RunStage StageReached(const RunPoint& point, const CExchangeLog& log) {
    RunStage stage = RunStage::kNotTouched;
    // A second attempt follows a give-up after the stop frame may have
    // gone out, and a power cycle.
    if (point.attempt >= 1) stage = RunStage::kPlcStopped;
    // The log holds what went out in the current phase; the phases after
    // the entry (an update's programming, an operation's steps) are only
    // reached through the bootloader.
    if (point.programming || (!point.entryPhase && !point.resetMode)) stage = RunStage::kBootloader;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& entry = log[i];
        RunStage reached = RunStage::kNotTouched;
        if (point.programming && ChangesFlash(entry))
            reached = RunStage::kFlashChanged;
        else if (IsFrame(entry, StepKind::kPlcEnterIsp, point.station) || InBootloader(entry))
            reached = RunStage::kBootloader;
        else if (IsFrame(entry, StepKind::kPlcStop, point.station))
            reached = RunStage::kPlcStopped;
        if (reached > stage) stage = reached;
    }
    return stage;
}
