#pragma once
// The flashing program's builds, embedded at build time: the bytes to write
// to the chip's RAM and the address they run at (Thumb code on both cores).
#include <cstddef>
#include <cstdint>

struct FlasherImage {
    const std::uint8_t* bytes;
    std::size_t size;  // a multiple of 4
    std::uint32_t loadAddress;
};

// The ARM7TDMI build for the LPC23xx, else the Cortex-M3 build.
FlasherImage FlasherImageFor(bool arm7);
