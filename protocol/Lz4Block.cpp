#include "protocol/Lz4Block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kMinMatch = 4;
// The format's end rules: the last 5 bytes are literals, and no match
// starts within the last 12.
constexpr std::size_t kLastLiterals = 5;
constexpr std::size_t kMatchStartLimit = 12;
constexpr int kHashBits = 12;

std::uint32_t Read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t Hash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }

void PutLength(std::vector<std::uint8_t>& out, std::size_t length) {
    // The part of a length beyond the token's 15, in bytes of 255.
    for (length -= 15; length >= 255; length -= 255) out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(length));
}

void PutSequence(std::vector<std::uint8_t>& out, const std::uint8_t* literals,
                 std::size_t literalCount, std::size_t offset, std::size_t matchLength) {
    const std::size_t matchCode = matchLength >= kMinMatch ? matchLength - kMinMatch : 0;
    out.push_back(static_cast<std::uint8_t>((std::min<std::size_t>(literalCount, 15) << 4) |
                                            std::min<std::size_t>(matchCode, 15)));
    if (literalCount >= 15) PutLength(out, literalCount);
    out.insert(out.end(), literals, literals + literalCount);
    if (matchLength == 0) return;  // the last sequence: literals only
    out.push_back(static_cast<std::uint8_t>(offset));
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    if (matchCode >= 15) PutLength(out, matchCode);
}

}  // namespace

std::vector<std::uint8_t> Lz4CompressBlock(const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(length + length / 255 + 16);
    std::size_t anchor = 0;
    if (length >= kMatchStartLimit + 1) {
        std::array<std::int32_t, 1 << kHashBits> table;
        table.fill(-1);
        const std::size_t matchEndLimit = length - kLastLiterals;
        std::size_t pos = 0;
        while (pos + kMatchStartLimit <= length) {
            const std::uint32_t v = Read32(data + pos);
            const std::uint32_t h = Hash(v);
            const std::int32_t candidate = table[h];
            table[h] = static_cast<std::int32_t>(pos);
            if (candidate < 0 || pos - static_cast<std::size_t>(candidate) > 65535 ||
                Read32(data + candidate) != v) {
                ++pos;
                continue;
            }
            std::size_t match = kMinMatch;
            while (pos + match < matchEndLimit && data[candidate + match] == data[pos + match]) {
                ++match;
            }
            PutSequence(out, data + anchor, pos - anchor, pos - static_cast<std::size_t>(candidate),
                        match);
            pos += match;
            anchor = pos;
        }
    }
    PutSequence(out, data + anchor, length - anchor, 0, 0);
    return out;
}
