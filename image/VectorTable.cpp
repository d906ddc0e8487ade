#include "image/VectorTable.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kKB = 1024;

const CpuMemory kLpc1768 = {
    "LPC1768", false, 512 * kKB, {{0x10000000, 32 * kKB}, {0x2007C000, 32 * kKB}, {0, 0}}};
const CpuMemory kLpc1765 = {
    "LPC1765", false, 256 * kKB, {{0x10000000, 32 * kKB}, {0x2007C000, 32 * kKB}, {0, 0}}};
const CpuMemory kLpc1788 = {
    "LPC1788", false, 512 * kKB, {{0x10000000, 64 * kKB}, {0x20000000, 32 * kKB}, {0, 0}}};
const CpuMemory kLpc2364 = {"LPC2364", true, 128 * kKB, {{0x40000000, 8 * kKB}, {0, 0}, {0, 0}}};

// Before the CPU is known: every RAM and the largest flash of the Cortex-M
// parts.
const CpuMemory kAnyCortex = {
    "LPC17xx/LPC178x",
    false,
    512 * kKB,
    {{0x10000000, 64 * kKB}, {0x20000000, 32 * kKB}, {0x2007C000, 32 * kKB}}};

// The ARM7 vector word the boot ROM's checksum takes.
constexpr int kArm7ChecksumVector = 5;

std::uint32_t Word(const std::uint8_t* bytes, std::size_t index) {
    const std::uint8_t* p = bytes + 4 * index;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// A stack grows down: its initial pointer may be the first address past
// the RAM's end, never the RAM's first address.
bool StackInRam(std::uint32_t sp, const CpuMemory& cpu) {
    for (const auto& range : cpu.ram)
        if (range.size > 0 && sp > range.base && sp - range.base <= range.size) return true;
    return false;
}

std::string CortexProblem(const std::uint8_t* bytes, const CpuMemory& cpu) {
    char text[160];
    const std::uint32_t sp = Word(bytes, 0);
    const std::uint32_t reset = Word(bytes, 1);
    if (!StackInRam(sp, cpu))
        std::snprintf(text, sizeof text,
                      "its initial stack pointer 0x%08X (word 0) is not inside the RAM of the %s",
                      static_cast<unsigned>(sp), cpu.name);
    else if ((reset & ~1u) >= cpu.flashBytes)
        std::snprintf(text, sizeof text,
                      "its reset vector 0x%08X (word 1) is not inside the flash of the %s",
                      static_cast<unsigned>(reset), cpu.name);
    else if ((reset & 1u) == 0)
        std::snprintf(text, sizeof text,
                      "its reset vector 0x%08X (word 1) lacks the Thumb bit (bit 0) a Cortex-M "
                      "needs",
                      static_cast<unsigned>(reset));
    else
        return {};
    return text;
}

// B (always) or LDR PC,[PC,#+-offset].
bool IsArm7Vector(std::uint32_t word) {
    return (word & 0xFF000000u) == 0xEA000000u || (word & 0xFF7FF000u) == 0xE51FF000u;
}

std::string Arm7Problem(const std::uint8_t* bytes) {
    for (int i = 0; i < 8; ++i) {
        if (i == kArm7ChecksumVector) continue;
        const std::uint32_t word = Word(bytes, static_cast<std::size_t>(i));
        if (IsArm7Vector(word)) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "its vector %d (0x%08X at 0x%02X) is neither a branch (B) nor a load of the "
                      "PC (LDR PC,[PC,#x])",
                      i, static_cast<unsigned>(word), 4 * i);
        return text;
    }
    return {};
}

}  // namespace

const CpuMemory* FindCpuMemory(std::uint32_t partId) {
    switch (partId) {
        case 0x26013F37:
            return &kLpc1768;
        case 0x26013733:
            return &kLpc1765;
        case 0x281D3F47:
            return &kLpc1788;
        case 0x1600F902:
            return &kLpc2364;
        default:
            return nullptr;
    }
}

std::string VectorTableProblem(const std::uint8_t* bytes, std::size_t size, const CpuMemory& cpu) {
    if (size < kVectorTableBytes)
        return "it holds " + std::to_string(size) + " bytes, fewer than the 32 of a vector table";
    return cpu.arm7 ? Arm7Problem(bytes) : CortexProblem(bytes, cpu);
}

std::string VectorTableProblemForAnyCpu(const std::uint8_t* bytes, std::size_t size) {
    const std::string cortex = VectorTableProblem(bytes, size, kAnyCortex);
    if (cortex.empty() || size < kVectorTableBytes) return cortex;
    const std::string arm7 = VectorTableProblem(bytes, size, kLpc2364);
    if (arm7.empty()) return {};
    return "as Cortex-M firmware " + cortex + "; as ARM7 firmware (LPC2364) " + arm7;
}
