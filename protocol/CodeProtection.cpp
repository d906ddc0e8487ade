#include "protocol/CodeProtection.h"

namespace {

constexpr CrpPattern kPatterns[] = {
    {0x12345678u, "CRP1", "reading the flash through ISP and the debug port is blocked", false},
    {0x87654321u, "CRP2", "ISP only erases the whole chip; reading and the debug port are blocked",
     false},
    {0x43218765u, "CRP3", "ISP and the debug port are gone for good: no later update is possible",
     true},
    {0x4E697370u, "NO_ISP", "the ISP entry pin is ignored: only the firmware can start ISP", false},
};

}  // namespace

const CrpPattern* FindCrpPattern(std::uint32_t word) {
    for (const CrpPattern& p : kPatterns) {
        if (p.value == word) return &p;
    }
    return nullptr;
}

std::uint32_t CrpWordOfSector0(const std::uint8_t* sector0, int length) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) {
        const int at = static_cast<int>(kCrpWordAddress) + i;
        const std::uint8_t b = sector0 != nullptr && at < length ? sector0[at] : 0xFF;
        word = word << 8 | b;
    }
    return word;
}
