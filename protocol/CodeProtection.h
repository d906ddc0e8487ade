#pragma once
// Code read protection: the boot ROM reads the word at flash address 0x2FC
// at reset. Some values lock the chip's ISP and debug access, one of them
// for good. An image carrying such a value is seen before anything is erased.
#include <cstdint>

inline constexpr std::uint32_t kCrpWordAddress = 0x2FC;

struct CrpPattern {
    std::uint32_t value;
    const char* name;    // "CRP1", ...
    const char* effect;  // what the chip does once it starts with it
    bool permanent;      // no later ISP update of this chip is possible
};

// The pattern of a word at 0x2FC, or null for an ordinary word.
const CrpPattern* FindCrpPattern(std::uint32_t word);

// The word at 0x2FC of sector 0's image (`length` bytes from flash address
// 0); erased flash (0xFFFFFFFF) where the image is shorter.
std::uint32_t CrpWordOfSector0(const std::uint8_t* sector0, int length);
