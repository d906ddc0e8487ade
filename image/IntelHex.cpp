#include "image/IntelHex.h"

#include <algorithm>
#include <cstdio>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct Chunk {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    int line;
};

// The bytes of one record line, checked: null, or why the line is bad.
const char* DecodeRecord(const std::string& line, std::vector<std::uint8_t>& bytes) {
    if (line[0] != ':') return "missing ':' at the start of the record";
    if ((line.size() - 1) % 2 != 0) return "odd number of hex digits";
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int hi = HexDigit(line[i]);
        const int lo = HexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return "character that is not a hex digit";
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (bytes.size() < 5) return "record too short";
    if (bytes[0] + 5u != bytes.size()) return "byte count does not match the record";
    std::uint8_t sum = 0;
    for (const auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return "bad checksum";
    return nullptr;
}

// The data sorted by address and joined where it touches. Empty, or why two
// records overlap (*lineNumber is then the later record's line).
std::string JoinChunks(std::vector<Chunk>& chunks, std::vector<HexSegment>& segments,
                       int* lineNumber) {
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.address < b.address; });
    segments.clear();
    std::uint64_t segmentEnd = 0;
    int lastLine = 0;
    for (const Chunk& c : chunks) {
        if (!segments.empty() && c.address < segmentEnd) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "data at 0x%08X overlaps the data of line %d",
                          static_cast<unsigned>(c.address), lastLine);
            *lineNumber = c.line;
            return reason;
        }
        if (segments.empty() || c.address != segmentEnd) {
            segments.push_back({c.address, {}});
        }
        segments.back().bytes.insert(segments.back().bytes.end(), c.bytes.begin(), c.bytes.end());
        segmentEnd = std::uint64_t{c.address} + c.bytes.size();
        lastLine = c.line;
    }
    return "";
}

}  // namespace

bool ParseIntelHex(const std::string& text, const std::string& fileName,
                   std::vector<HexSegment>& segments, std::string& error) {
    std::vector<Chunk> chunks;
    std::uint32_t base = 0;
    int lineNumber = 0;
    std::size_t pos = 0;
    auto fail = [&](const std::string& reason) {
        error = fileName + ":" + std::to_string(lineNumber) + ": " + reason;
        return false;
    };
    bool ended = false;
    while (pos < text.size() && !ended) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (line.empty()) continue;
        std::vector<std::uint8_t> bytes;
        if (const char* reason = DecodeRecord(line, bytes)) return fail(reason);

        const std::uint32_t offset = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        const std::uint8_t type = bytes[3];
        const std::uint8_t count = bytes[0];
        switch (type) {
            case 0x00:
                if (std::uint64_t{base} + offset + count > 0x100000000ULL) {
                    return fail("data beyond the 32-bit address space");
                }
                if (count > 0) {
                    chunks.push_back({base + offset,
                                      std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1),
                                      lineNumber});
                }
                break;
            case 0x01:
                ended = true;
                break;
            case 0x02:
                if (count != 2) return fail("extended segment address record needs 2 bytes");
                base = ((std::uint32_t{bytes[4]} << 8) | bytes[5]) << 4;
                break;
            case 0x04:
                if (count != 2) return fail("extended linear address record needs 2 bytes");
                base = ((std::uint32_t{bytes[4]} << 8) | bytes[5]) << 16;
                break;
            case 0x03:
            case 0x05:
                break;  // start address: nothing to flash
            default: {
                char reason[48];
                std::snprintf(reason, sizeof reason, "bad record type %02X", type);
                return fail(reason);
            }
        }
    }

    const std::string overlap = JoinChunks(chunks, segments, &lineNumber);
    if (!overlap.empty()) return fail(overlap);
    // A file cut at a line end reads as well-formed records: only the
    // end-of-file record tells that the data is complete.
    if (!ended) return fail("no end-of-file record (:00000001FF): the file is cut short");
    return true;
}

std::string FormatHexRecord(const std::vector<std::uint8_t>& record) {
    std::string line = ":";
    std::uint8_t sum = 0;
    char two[3];
    for (const auto b : record) {
        std::snprintf(two, sizeof two, "%02X", b);
        line += two;
        sum = static_cast<std::uint8_t>(sum + b);
    }
    std::snprintf(two, sizeof two, "%02X", static_cast<std::uint8_t>(-sum));
    line += two;
    return line;
}
