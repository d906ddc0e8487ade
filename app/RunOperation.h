#pragma once
// What a run does once the PLC's bootloader answers: the update, or one of
// the console's other operations on the same entry path. Each operation's
// steps are built when the entry's queue runs dry (ReadOnlyRun.cpp).
#include <cstdint>
#include <string>

enum class RunOperation {
    Update,      // erase and program the image
    Read,        // save flash to a file
    VerifyOnly,  // compare the flash with the bytes an update writes
    Detect,      // model, CPU, boot code version, serial number; restart or stay
    BlankCheck,  // is the whole flash erased
    // Asks the running firmware its model and version and never stops it:
    // the run ends at the model read, before the stop frame.
    CheckVersion,
};

struct OperationRequest {
    RunOperation operation = RunOperation::Update;
    std::string readFile;  // Read: where the bytes go
    // Read: [rangeStart, rangeEnd) of the flash; the whole flash without it.
    bool hasRange = false;
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeEnd = 0;
    bool stayInBootloader = false;  // Detect: never restart the firmware
    // Update: compare the flash with the image first and write only when it
    // differs; a unit that already holds the image is left as it was found.
    bool ifDifferent = false;
    // Update: once the image is written (and verified), start it with G, as
    // detect restarts a running firmware, instead of asking for a power cycle.
    bool startAfter = false;
    // The firmware version the PLC should run, as its firmware reports it
    // (-1: none). Update: a PLC whose running firmware reports it is left
    // running, unchanged (its model is asked before the stop frame for it).
    // CheckVersion: the version asked about.
    int version = -1;
};

// "update", "read", "verify-only", "detect", "blank-check", "check-version".
const char* RunOperationName(RunOperation operation);
