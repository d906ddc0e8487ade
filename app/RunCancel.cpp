// Stopping a run from outside: the console's Ctrl-C and SIGTERM, a window
// closed during a run. The worker is stopped first, then what went out on
// the line tells where the PLC is left.
#include "app/UpdateSession.h"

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

RunStage UpdateSession::StageReached() const {
    RunStage stage = RunStage::kNotTouched;
    // A second attempt follows a give-up after the stop frame may have
    // gone out, and a power cycle.
    if (m_nAttempt >= 1) stage = RunStage::kPlcStopped;
    // The log holds what went out in the current phase; the phases after
    // the entry (an update's programming, an operation's steps) are only
    // reached through the bootloader.
    if (m_bProgramming || (!m_bEntryPhase && !m_bResetMode)) stage = RunStage::kBootloader;
    for (std::size_t i = 0; i < m_exchangeLog.size(); ++i) {
        const auto& entry = m_exchangeLog[i];
        RunStage reached = RunStage::kNotTouched;
        if (m_bProgramming && ChangesFlash(entry))
            reached = RunStage::kFlashChanged;
        else if (IsFrame(entry, StepKind::kPlcEnterIsp, m_runStation) || InBootloader(entry))
            reached = RunStage::kBootloader;
        else if (IsFrame(entry, StepKind::kPlcStop, m_runStation))
            reached = RunStage::kPlcStopped;
        if (reached > stage) stage = reached;
    }
    return stage;
}

RunStage UpdateSession::CancelRun() {
    TicksOff();
    std::lock_guard<std::mutex> guard(m_lock);
    const RunStage stage = m_bRunActive ? StageReached() : RunStage::kNotTouched;
    // The tick that was running when the ticks went off may have started the
    // next phase and turned them on again: off once more, under the lock.
    TicksOff();
    EmptyRunLists();
    m_linkWorker.ResetForRun();
    m_bRunActive = false;
    m_bProgramming = false;
    m_bEntryPhase = false;
    return stage;
}
