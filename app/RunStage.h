#pragma once
// How far an update run had got when it was stopped from outside (Ctrl-C,
// SIGTERM, the window closed) or failed: what the PLC was last sent decides
// the state it is left in.
#include <cstdint>

class CExchangeLog;

enum class RunStage {
    kNotTouched,    // nothing that changes the PLC's state was sent
    kPlcStopped,    // the stop frame went out: its program is not running
    kBootloader,    // it was told to enter, or talks as, its bootloader; flash unchanged
    kFlashChanged,  // an erase or a copy to flash went out: its program is gone
};

// Where the PLC is left and what to do next, in the technician's words.
const char* RunStageText(RunStage stage);

// What the run's point tells before the exchange log is read.
struct RunPoint {
    int attempt = 0;           // a second attempt follows a give-up and a power cycle
    bool programming = false;  // the programming queue (or an operation's steps) is built
    bool entryPhase = false;
    bool resetMode = false;
    std::uint8_t station = 1;  // of the run's PLC frames
};

// Where the run has left the PLC, from the run's point and what went out on
// the line in its current phase.
RunStage StageReached(const RunPoint& point, const CExchangeLog& log);
