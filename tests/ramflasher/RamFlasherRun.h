#pragma once
// An update through the flashing program against plcsim: the chip in its
// boot ROM (synchronised, or synchronised here), the program written to RAM
// and started, the rate changed, the sectors written; then the simulator's
// whole flash.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/RamFlasherUpdate.h"

namespace ramtest {

struct Chip {
    std::string cpu;
    int smallSectors;
    int largeSectors;
    bool arm7;
    std::uint32_t FlashSize() const {
        return static_cast<std::uint32_t>(smallSectors) * 4096u +
               static_cast<std::uint32_t>(largeSectors) * 32768u;
    }
};
Chip ChipNamed(const std::string& cpu);

// A firmware-like image of `used` bytes at address 0 with its vector
// checksum set, as the sectors of `chip` must hold it.
std::vector<std::uint8_t> ImageFor(const Chip& chip, std::uint32_t used, std::uint32_t seed);
std::vector<SectorTarget> SectorsOf(const Chip& chip, const std::vector<std::uint8_t>& flash);
std::vector<std::uint8_t> Whole(const std::vector<SectorTarget>& sectors);

struct Update {
    bool loaded = false;
    bool ready = false;
    std::string problem;  // why the program was not loaded or did not answer
    int baud = 0;         // the rate the update ran at
    RamFlasherOutcome outcome;
    int resends = 0;
    std::vector<std::uint8_t> flash;  // the simulator's flash at its end
    std::string simLog;               // its stderr
};

struct UpdateSetup {
    std::vector<std::string> simArgs;  // more plcsim options
    int baud = 115200;                 // the rate to ask for
    bool compareOnly = false;
    // Runs after a failed first update on the same simulator: power cut,
    // synchronised again, updated again.
    bool retryAfterFailure = false;
};

Update RunUpdate(const Chip& chip, const std::vector<SectorTarget>& sectors,
                 const UpdateSetup& setup);

}  // namespace ramtest
