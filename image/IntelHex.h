#pragma once
// Intel HEX text in and out, as makers' toolchains write it.
#include <cstdint>
#include <string>
#include <vector>

// One run of contiguous bytes.
struct HexSegment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// Parses Intel HEX text (data 00, end of file 01, extended segment address
// 02, extended linear address 04; the start addresses 03 and 05 are read
// and ignored). Returns the data as sorted, merged segments, or false with
// "FILE:LINE: reason" in `error` for a malformed line, overlapping data or a
// file without its end-of-file record (cut short).
bool ParseIntelHex(const std::string& text, const std::string& fileName,
                   std::vector<HexSegment>& segments, std::string& error);

// One record line ":LLAAAATT..CC" (no line end) for binary record bytes
// (count, address high, address low, type, data), checksum appended.
std::string FormatHexRecord(const std::vector<std::uint8_t>& recordWithoutChecksum);
