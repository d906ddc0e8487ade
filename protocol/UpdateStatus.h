#pragma once
// Status codes from the link worker (and the reply dispatcher and the queue
// builders running on it) to the session, with the value named beside each.
// They go no further: the session tells its front ends typed events
// (app/RunEvents.h).
enum UpdateStatus : int {
    STATUS_PROGRESS = 1,       // progress, percent x 10000 (1000000 = 100 %)
    STATUS_STEP_UPDATE = 2,    // 0: Step text "Update......"
    STATUS_STEP_WAIT = 10,     // 1: "Isp Wait......", 0: "Synchronize"
    STATUS_RESTART = 98,       // 0: second attempt with the repeat sequence
    STATUS_FAILED = 99,        // failure reason (FAILURE_*)
    STATUS_SUCCEEDED = 100,    // 0
    STATUS_SWITCH_BAUD = 101,  // 1: reopen the port at the configured speed
};

// Failure reasons posted with STATUS_FAILED.
enum UpdateFailure : int {
    FAILURE_GENERAL = 0,        // "Update Failed!"
    FAILURE_SOURCE_LOST = 5,    // "Source file lost!"
    FAILURE_VERIFY = 6,         // the compare after a copy found a difference (detail text)
    FAILURE_CRP_REFUSED = 7,    // the image would lock the chip for good; nothing was erased
    FAILURE_IMAGE_REFUSED = 8,  // empty, or larger than the chip's flash; nothing was erased
    FAILURE_NO_MODEL = 9,       // a chip in its bootloader, no model read, no image named
    FAILURE_OPERATION = 10,     // a read, verify-only, detect or blank check: its own text
    FAILURE_LOAD_PENDING = 11,  // commands only echoed: a RAM load left unfinished waits
};

// Full scale of a progress value.
inline constexpr long kProgressFull = 1000000;
