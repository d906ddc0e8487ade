#pragma once
// What a queue step is: which bootloader command or PLC frame it sends. Set
// where the step is built (protocol/IspEntry, Programming, IspQuery and the
// operations) and read wherever the handling depends on the command, so
// that nothing has to recognise a step by the bytes it sends.
#include <cstdint>

enum class StepKind : std::uint8_t {
    kUntyped = 0,  // a step built without a kind: handled by its flags alone

    // Getting into the bootloader.
    kSyncProbe,              // "?" first of a run: the PLC's firmware may leave it unanswered
    kSyncProbeInBootloader,  // "?" when the PLC is known to be in its bootloader
    kSyncProbeAfterRestart,  // "?" after the firmware was told to restart into the bootloader
    kSynchronized,           // "Synchronized", the answer to the bootloader's own
    kCrystal,                // the crystal frequency in kHz
    kEscape,                 // ESC, clears a stray "?" of an already synchronised bootloader
    kUnlock,                 // "U code"
    kPartId,                 // "J"
    kBootCode,               // "K"
    kSerialNumber,           // "N"

    // Flash and RAM.
    kPrepare,           // "P first last"
    kErase,             // "E first last"
    kBlankCheck,        // "I first last" asked as a question (the blank-check operation)
    kSectorBlankCheck,  // "I s s" before writing sector s with no whole-flash erase: the
                        // steps behind it that erase the sector go when it is blank
    kWriteToRam,        // "W address count": the RAM load that the data lines follow
    kDataLine,          // one UU-encoded line of a RAM load
    kChecksum,          // the sum of the data lines since the last checksum
    kCopy,              // "C flash ram count"
    kCompare,           // "M flash ram count"
    kReadMemory,        // "R address count"
    kReadAcknowledge,   // "OK" after a read's checksum
    kGo,                // "G address mode": starts the code

    // Frames to the PLC's firmware, and the wait while it restarts.
    kPlcStop,
    kPlcReadModel,
    // The model asked of the PLC while its program still runs, before any
    // stop: the image is chosen first, and a PLC with no image for its model
    // is never stopped. A PLC that answers it only once stopped leaves it
    // unanswered: it is dropped, and the stop and the model read follow.
    kPlcModelBeforeStop,
    kPlcEnterIsp,
    kPause,
};

// Either model read: before the stop, or after it.
constexpr bool IsPlcModelRead(StepKind k) {
    return k == StepKind::kPlcReadModel || k == StepKind::kPlcModelBeforeStop;
}

// Any of the three "?" probes.
constexpr bool IsSyncProbe(StepKind k) {
    return k == StepKind::kSyncProbe || k == StepKind::kSyncProbeInBootloader ||
           k == StepKind::kSyncProbeAfterRestart;
}

// The steps that go through the PLC's firmware to reach the bootloader; a
// bootloader that already answers makes them unnecessary.
constexpr bool IsPreamble(StepKind k) {
    return k == StepKind::kPlcStop || IsPlcModelRead(k) || k == StepKind::kPlcEnterIsp ||
           k == StepKind::kPause || k == StepKind::kSyncProbeAfterRestart;
}

constexpr bool IsPlcFrame(StepKind k) {
    return k == StepKind::kPlcStop || IsPlcModelRead(k) || k == StepKind::kPlcEnterIsp;
}

// Prepare, erase, copy and RAM load: answered by a return code alone, and
// never part of the lines a RESEND sends again.
constexpr bool IsFlashCommand(StepKind k) {
    return k == StepKind::kPrepare || k == StepKind::kErase || k == StepKind::kCopy ||
           k == StepKind::kWriteToRam;
}

// Questions whose answer the reply dispatcher reads line by line
// (protocol/IspQuery.h) instead of matching it against an expected text.
constexpr bool IsQuery(StepKind k) {
    return k == StepKind::kBootCode || k == StepKind::kSerialNumber || k == StepKind::kBlankCheck ||
           k == StepKind::kReadMemory;
}
