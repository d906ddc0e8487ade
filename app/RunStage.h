#pragma once
// How far an update run had got when it was stopped from outside (Ctrl-C,
// SIGTERM, the window closed): what the PLC was last sent decides the state
// it is left in.
enum class RunStage {
    kNotTouched,    // nothing that changes the PLC's state was sent
    kPlcStopped,    // the stop frame went out: its program is not running
    kBootloader,    // it was told to enter, or talks as, its bootloader; flash unchanged
    kFlashChanged,  // an erase or a copy to flash went out: its program is gone
};

// Where the PLC is left and what to do next, in the technician's words.
const char* RunStageText(RunStage stage);
