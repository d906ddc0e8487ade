#pragma once
// The firmware a PLC already runs before an update: what the simulated flash
// holds at power-on unless --blank or --load says otherwise, so that an
// update has something to replace and a check of the whole flash sees what
// was left behind.
#include <cstdint>
#include <vector>

#include "Cpu.h"

namespace plcsim {

// Past 96 KB, so into the 32 KB sector from there on (sector 17 of an
// LPC17xx or LPC178x, sector 10 of the LPC2364), and short of 128 KB.
constexpr std::uint32_t kOldFirmwareSize = 100000;

// Writes the old firmware from address 0 and erases the rest of the flash:
// pseudo-random code from a fixed seed under a vector table the boot ROM
// accepts as valid code, without code read protection.
void WriteOldFirmware(const Cpu& cpu, std::vector<std::uint8_t>* flash);

}  // namespace plcsim
