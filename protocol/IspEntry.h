#pragma once
// The four ISP entry sequences: queues of steps that bring the
// microcontroller into its serial bootloader's command mode and read its part
// identification, boot code version and serial number (or, for the reset
// sequence, restart its code).
#include <cstdint>

#include "link/OrderObj.h"
#include "platform/UserMessage.h"

struct IspEntryOptions {
    std::uint8_t station = 1;     // PLC station address ("Address:")
    bool ispCommand = true;       // "ISP Command": send the PLC-side preamble first
    bool keepProgramData = true;  // "Keep program data": byte 0x5B in the enter-ISP frame
    // The image is chosen by the PLC's model: the model is asked before the
    // stop frame (a step the PLC may leave unanswered), so that a PLC with no
    // image is never stopped.
    bool modelBeforeStop = false;
    // Only the model is asked of the running PLC, which is never stopped.
    bool modelOnly = false;
};

// Crystal frequency given to the bootloader, in kHz.
inline constexpr int kIspCrystalKHz = 11000;
// Unlock code of the PLC family's bootloader.
inline constexpr int kIspUnlockCode = 49288;

// Each builder deletes every step in `queue`, appends its steps and returns
// the number of steps now queued (the progress total). When a PLC frame
// cannot be built, `error` receives its message (caption "ERR", error icon),
// the queue is left as far as it was built and the result is -1.
int BuildFirstEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error);
int BuildRepeatEntry(COrderQueue& queue, const IspEntryOptions& options,
                     platform::UserMessage& error);
int BuildPlainEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error);
int BuildResetEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error);
