#include "protocol/CpuId.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "link/ReplyLines.h"

namespace {

constexpr std::array<CpuIdEntry, 4> kCpuIds{{
    {0x26013F37, ",1768", 9},   // LPC1768
    {0x26013733, ",1765", 10},  // LPC1765
    {0x1600F902, ",2364", 3},   // LPC2364
    {0x281D3F47, ",1788", 9},   // LPC1788
}};

}  // namespace

namespace {

// Start of the identification: the echo "J\r\n" takes bytes 0..2, the
// status line ends with the first CR LF from byte 3 on. -1 when not there.
int PartIdStart(const std::uint8_t* reply, int length) { return AfterFirstCrLf(reply, length, 3); }

}  // namespace

bool HasPartIdLine(const std::uint8_t* reply, int length) {
    if (reply == nullptr || length <= 0) return false;
    int pos = PartIdStart(reply, length);
    if (pos < 0) return false;
    // Whatever the line holds (an unknown or unreadable number is an
    // unknown CPU), it has come once its CR is there.
    const int first = pos;
    while (pos < length && reply[pos] != '\r' && reply[pos] != '\n') ++pos;
    return pos > first && pos < length && reply[pos] == '\r';
}

bool ParsePartId(const std::uint8_t* reply, int length, std::int32_t* id) {
    if (reply == nullptr || id == nullptr || length <= 0) return false;
    int pos = PartIdStart(reply, length);
    if (pos < 0) return false;

    // Decimal, as a 32-bit signed long: optional blanks and sign, digits up
    // to the first other byte, saturated instead of overflowing.
    while (pos < length && (reply[pos] == ' ' || reply[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < length && (reply[pos] == '+' || reply[pos] == '-')) {
        negative = reply[pos] == '-';
        ++pos;
    }
    if (pos >= length || reply[pos] < '0' || reply[pos] > '9') return false;
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT32_MAX) + 1;
    for (; pos < length && reply[pos] >= '0' && reply[pos] <= '9'; ++pos) {
        if (value < kLimit) value = value * 10 + (reply[pos] - '0');
    }
    if (negative) {
        *id = value >= kLimit ? INT32_MIN : static_cast<std::int32_t>(-value);
    } else {
        *id = value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
    }
    return true;
}

const CpuIdEntry* FindCpuId(std::int32_t id) {
    for (const CpuIdEntry& entry : kCpuIds) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

std::string CpuName(std::uint32_t partId) {
    const CpuIdEntry* entry = FindCpuId(static_cast<std::int32_t>(partId));
    char text[40];
    if (entry != nullptr)
        std::snprintf(text, sizeof text, "LPC%s", entry->suffix + 1);  // suffix ",1768"
    else
        std::snprintf(text, sizeof text, "unknown 0x%X", static_cast<unsigned>(partId));
    return text;
}
