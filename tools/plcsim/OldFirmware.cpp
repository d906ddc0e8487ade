#include "OldFirmware.h"

#include <algorithm>

namespace plcsim {

namespace {

// A seed of its own, so the old firmware matches no image a test packs.
constexpr std::uint64_t kSeed = 0x4F4C44464952574DULL;
constexpr std::uint32_t kCrpWordAddress = 0x2FC;
constexpr std::uint32_t kNoCrp = 0xFFFFFFFFu;
// Where the handlers start: after the vector table and the protection word.
constexpr std::uint32_t kCodeStart = 0x300;

// SplitMix64: a small generator whose sequence is the same everywhere.
std::uint64_t Next(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void PutWord(std::vector<std::uint8_t>* flash, std::uint32_t address, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) (*flash)[address + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

std::uint32_t GetWord(const std::vector<std::uint8_t>& flash, std::uint32_t address) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | flash[address + i];
    return word;
}

// Cortex-M: initial stack pointer at the top of the first RAM, then the reset
// and fault handlers in Thumb mode inside the image.
void WriteCortexVectors(const Cpu& cpu, std::vector<std::uint8_t>* flash) {
    PutWord(flash, 0, cpu.ram.front().base + cpu.ram.front().size);
    for (std::uint32_t i = 1; i < 8; ++i) PutWord(flash, i * 4, (kCodeStart + 0x40 * i) | 1);
}

// ARM7: each exception vector loads the PC from the address table after the
// vectors (the IRQ one from the interrupt controller's vector register); the
// table leads into the image.
void WriteArm7Vectors(std::vector<std::uint8_t>* flash) {
    constexpr std::uint32_t kLoadPcFromTable = 0xE59FF018;  // LDR PC, [PC, #0x18]
    constexpr std::uint32_t kLoadPcFromVic = 0xE51FFFF0;    // LDR PC, [PC, #-0xFF0]
    for (std::uint32_t i = 0; i < 8; ++i) {
        PutWord(flash, i * 4, i == 6 ? kLoadPcFromVic : kLoadPcFromTable);
        PutWord(flash, 0x20 + i * 4, kCodeStart + 0x40 * i);
    }
}

}  // namespace

void WriteOldFirmware(const Cpu& cpu, std::vector<std::uint8_t>* flash) {
    std::fill(flash->begin(), flash->end(), 0xFF);
    const std::uint32_t size =
        std::min<std::uint32_t>(kOldFirmwareSize, static_cast<std::uint32_t>(flash->size()));
    std::uint64_t state = kSeed;
    for (std::uint32_t p = 0; p < size; p += 8) {
        const std::uint64_t bits = Next(&state);
        for (std::uint32_t i = 0; i < 8 && p + i < size; ++i) {
            (*flash)[p + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    if (cpu.arm7) {
        WriteArm7Vectors(flash);
    } else {
        WriteCortexVectors(cpu, flash);
    }
    PutWord(flash, kCrpWordAddress, kNoCrp);
    // The balance that makes the eight vector words add up to 0.
    std::uint32_t others = 0;
    for (std::uint32_t a = 0; a < 32; a += 4) {
        if (a != cpu.VectorCheckWord()) others += GetWord(*flash, a);
    }
    PutWord(flash, cpu.VectorCheckWord(), 0u - others);
}

}  // namespace plcsim
