#pragma once
// The part identification that the bootloader returns for "J", and the
// CPUs this updater knows by it.
#include <cstdint>
#include <string>

struct CpuIdEntry {
    std::int32_t id;     // part identification
    const char* suffix;  // trace suffix, e.g. ",1768"
    int modelIndex;      // row of the model table
};

// Reads the identification from a "J" reply (echo line, status line, then
// the decimal number). Reads no byte at or past `length`. False when the
// reply holds no number where the identification belongs.
bool ParsePartId(const std::uint8_t* reply, int length, std::int32_t* id);

// True when the identification line of a "J" reply has come whole (ended by
// its CR). A reply delivered before it holds only the echo and the status.
bool HasPartIdLine(const std::uint8_t* reply, int length);

// The table row for `id`, or null for an unknown CPU.
const CpuIdEntry* FindCpuId(std::int32_t id);

// Trace suffix of an unknown CPU.
inline constexpr const char* kUnknownCpuSuffix = ",unknow";

// "LPC1768" for a known identification, "unknown 0x..." otherwise.
std::string CpuName(std::uint32_t partId);
