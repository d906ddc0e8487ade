#pragma once
// Whether the first 32 bytes of a raw binary look like the vector table of
// firmware for a CPU: a binary is only bytes, and a wrong file (a text, a
// data dump) named .bin would otherwise be written and the chip left dead.
// Cortex-M (LPC17xx, LPC178x): the initial stack pointer inside the CPU's
// RAM, the reset vector inside its flash with the Thumb bit set. ARM7
// (LPC2364): each exception vector a branch (B) or a load of the PC
// (LDR PC,[PC,#x]); the boot ROM's checksum word 5 is not an instruction.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kVectorTableBytes = 32;

// The RAM and flash a vector table may point into.
struct CpuMemory {
    const char* name;  // "LPC1768", or a family ("LPC17xx/LPC178x")
    bool arm7;
    std::uint32_t flashBytes;
    struct Range {
        std::uint32_t base;
        std::uint32_t size;
    } ram[3];  // unused ranges have size 0
};

// The memory of the CPU with part identification `partId`; null for a CPU
// the updater does not know.
const CpuMemory* FindCpuMemory(std::uint32_t partId);

// Why `bytes` (`size` of them, from flash address 0) is no vector table for
// `cpu`, in words for a technician; empty when it is one.
std::string VectorTableProblem(const std::uint8_t* bytes, std::size_t size, const CpuMemory& cpu);

// The same for any CPU the updater knows: empty when one fits, else the
// reason as Cortex-M and as ARM7 firmware.
std::string VectorTableProblemForAnyCpu(const std::uint8_t* bytes, std::size_t size);
