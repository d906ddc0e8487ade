// Feeds arbitrary text to imagepack's Intel HEX reader, as a maker's file
// from an unknown toolchain would reach it. What it accepts must be sorted,
// non-overlapping segments that survive a write and a second read unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/IntelHex.h"

namespace {

// The segments as Intel HEX again: an extended linear address record at
// every 64 KB boundary, data records of at most 16 bytes, end of file.
std::string WriteHex(const std::vector<HexSegment>& segments) {
    std::string text;
    std::uint32_t upper = 0;
    for (const HexSegment& s : segments) {
        for (std::size_t i = 0; i < s.bytes.size();) {
            const std::uint32_t address = s.address + static_cast<std::uint32_t>(i);
            if (address >> 16 != upper || text.empty()) {
                upper = address >> 16;
                text += FormatHexRecord({2, 0, 0, 4, static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper)}) +
                        "\n";
            }
            // Never across a 64 KB boundary: the next record's base changes.
            const std::size_t room = 0x10000u - (address & 0xFFFFu);
            const std::size_t n = std::min<std::size_t>({16, s.bytes.size() - i, room});
            std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(n),
                                                static_cast<std::uint8_t>(address >> 8),
                                                static_cast<std::uint8_t>(address), 0};
            record.insert(record.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(i),
                          s.bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
            text += FormatHexRecord(record) + "\n";
            i += n;
        }
    }
    return text + ":00000001FF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<HexSegment> segments;
    std::string error;
    if (!ParseIntelHex(text, "fuzz.hex", segments, error)) {
        if (error.rfind("fuzz.hex:", 0) != 0) std::abort();  // every refusal names file and line
        return 0;
    }
    std::uint64_t end = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const HexSegment& s = segments[k];
        if (s.bytes.empty()) std::abort();
        if (k > 0 && s.address <= end) std::abort();  // sorted, apart, merged when touching
        end = std::uint64_t{s.address} + s.bytes.size();
        if (end > 0x100000000ULL) std::abort();
    }
    std::vector<HexSegment> again;
    if (!ParseIntelHex(WriteHex(segments), "again.hex", again, error)) std::abort();
    if (again.size() != segments.size()) std::abort();
    for (std::size_t k = 0; k < again.size(); ++k) {
        if (again[k].address != segments[k].address || again[k].bytes != segments[k].bytes) {
            std::abort();
        }
    }
    return 0;
}
