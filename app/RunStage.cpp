// Where a stopped or failed run has left the PLC, and what to do next: what
// went out on the line tells.
#include "app/RunStage.h"

#include "link/ExchangeLog.h"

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
    const auto reach = [&stage](RunStage reached) {
        if (reached > stage) stage = reached;
    };
    if (log.SentStartingWith(StepKind::kPlcStop, point.station)) reach(RunStage::kPlcStopped);
    // Told to enter, or synchronised or unlocked: the bootloader was reached.
    if (log.SentStartingWith(StepKind::kPlcEnterIsp, point.station) ||
        log.Sent(StepKind::kSynchronized) || log.Sent(StepKind::kUnlock))
        reach(RunStage::kBootloader);
    // Erase and copy RAM to flash are the bootloader's only commands that
    // change the flash.
    if (point.programming && (log.Sent(StepKind::kErase) || log.Sent(StepKind::kCopy)))
        reach(RunStage::kFlashChanged);
    return stage;
}
