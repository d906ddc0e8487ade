// The vector-table check of raw binaries: what each CPU's firmware starts
// with passes, a wrong file (text, data, another CPU's firmware) does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/VectorTable.h"

namespace {

// Part IDs passed to FindCpuMemory to select each CPU's memory ranges.
constexpr std::uint32_t kLpc1768 = 0x26013F37;
constexpr std::uint32_t kLpc1765 = 0x26013733;
constexpr std::uint32_t kLpc1788 = 0x281D3F47;
constexpr std::uint32_t kLpc2364 = 0x1600F902;

// Eight words, little-endian, then a little code.
std::vector<std::uint8_t> Vectors(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    // Zero padding to 64 bytes keeps every table above the 32-byte minimum that the short case
    // tests.
    bytes.resize(64, 0x00);
    return bytes;
}

std::vector<std::uint32_t> Cortex(std::uint32_t sp, std::uint32_t reset) {
    // Word 0 is the initial stack pointer and word 1 the reset vector; the handler addresses are
    // odd, as the Thumb-bit case requires of the reset vector.
    return {sp, reset, 0x111, 0x115, 0x119, 0x11D, 0x121, 0};
}

const std::uint32_t kBranch = 0xEA00003E;     // B to the handlers
const std::uint32_t kLoadPc = 0xE59FF018;     // LDR PC, [PC, #0x18]
const std::uint32_t kLoadPcVic = 0xE51FFFF0;  // LDR PC, [PC, #-0xFF0]
// Word 5 holds a value that is no instruction, yet this table passes, so that vector escapes the
// instruction check.
const std::vector<std::uint32_t> kArm7 = {kBranch, kLoadPc,    kLoadPc,    kLoadPc,
                                          kLoadPc, 0x12345678, kLoadPcVic, kLoadPc};

TEST(VectorTable, FirmwareOfTheCpuPassesAndWrongFilesAreNamed) {
    std::vector<std::uint32_t> arm7BadVector = kArm7;
    // Word 3 lies at byte 3 × 4 = 0x0C, as the expected message states.
    arm7BadVector[3] = 0xFFFFFFFF;
    // Each case names the expected failure by a substring of it; an empty problem means the check
    // must return "".
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t partId;
        std::string problem;  // "" when it passes
    } cases[] = {
        {"LPC1768, stack at the top of local SRAM", Vectors(Cortex(0x10008000, 0x105)), kLpc1768,
         ""},
        {"LPC1768, stack in AHB SRAM", Vectors(Cortex(0x20084000, 0x105)), kLpc1768, ""},
        {"LPC1788, stack at the top of its 64 KB", Vectors(Cortex(0x10010000, 0x105)), kLpc1788,
         ""},
        {"LPC1768 with the LPC1788's stack", Vectors(Cortex(0x10010000, 0x105)), kLpc1768,
         "its initial stack pointer 0x10010000 (word 0) is not inside the RAM of the LPC1768"},
        {"stack at the RAM's first address", Vectors(Cortex(0x10000000, 0x105)), kLpc1768,
         "initial stack pointer 0x10000000"},
        {"reset vector beyond the LPC1765's 256 KB", Vectors(Cortex(0x10008000, 0x40001)), kLpc1765,
         "its reset vector 0x00040001 (word 1) is not inside the flash of the LPC1765"},
        {"the same on the LPC1768's 512 KB", Vectors(Cortex(0x10008000, 0x40001)), kLpc1768, ""},
        {"reset vector without the Thumb bit", Vectors(Cortex(0x10008000, 0x104)), kLpc1768,
         "lacks the Thumb bit"},
        {"LPC2364, branches and loads of the PC", Vectors(kArm7), kLpc2364, ""},
        {"LPC2364, a vector that is no instruction", Vectors(arm7BadVector), kLpc2364,
         "its vector 3 (0xFFFFFFFF at 0x0C) is neither a branch (B) nor a load of the PC"},
        {"LPC1768 firmware on the LPC2364", Vectors(Cortex(0x10008000, 0x105)), kLpc2364,
         "its vector 0 (0x10008000 at 0x00)"},
        {"LPC2364 firmware on the LPC1768", Vectors(kArm7), kLpc1768,
         "initial stack pointer 0xEA00003E"},
        {"shorter than a vector table", std::vector<std::uint8_t>(16, 0x00), kLpc1768,
         "it holds 16 bytes, fewer than the 32 of a vector table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuMemory* cpu = FindCpuMemory(c.partId);
        ASSERT_NE(cpu, nullptr);
        const std::string problem = VectorTableProblem(c.bytes.data(), c.bytes.size(), *cpu);
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // An unknown part ID finds no memory description.
    EXPECT_EQ(FindCpuMemory(0x12345678), nullptr);
}

// Before the CPU is known: firmware of any supported CPU passes; a text
// file is named as neither.
TEST(VectorTable, AnyCpuTakesEachFamilyAndRefusesText) {
    // A stack at 0x10010000 and an odd reset vector at 0x7FFFF pass when any supported CPU is
    // allowed.
    const auto cortex = Vectors(Cortex(0x10010000, 0x7FFFF));
    const auto arm7 = Vectors(kArm7);
    EXPECT_EQ(VectorTableProblemForAnyCpu(cortex.data(), cortex.size()), "");
    EXPECT_EQ(VectorTableProblemForAnyCpu(arm7.data(), arm7.size()), "");
    const std::string text = "Hello, this is a text file and no firmware at all.\n";
    // The text's first four bytes, read little-endian, are taken as a stack pointer; the message
    // gives one reason per family, joined by "; ".
    const std::string problem = VectorTableProblemForAnyCpu(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_NE(problem.find("as Cortex-M firmware its initial stack pointer 0x6C6C6548"),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("; as ARM7 firmware (LPC2364) its vector 0"), std::string::npos)
        << problem;
}

}  // namespace
