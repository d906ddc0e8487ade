#pragma once
// Puts the flashing program into the chip's RAM through the boot ROM (echo
// off, write to RAM as UU lines with their checksums, go) once the chip is
// synchronised and unlocked, and starts it.
#include <cstdint>
#include <functional>
#include <string>

#include "flasher/FlasherImages.h"
#include "link/LinkPort.h"

struct RamProgramLoad {
    bool started = false;
    std::string problem;  // why not, when not
};

RamProgramLoad LoadAndStartRamProgram(ILinkPort& port, const FlasherImage& program, int baud,
                                      const std::function<void(const std::string&)>& trace);
