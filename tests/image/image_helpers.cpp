/*
 * Builds binary Intel HEX records through MakeHexRecord and wraps them as CBinDataObj elements for
 * EncodeImageArchive. Pattern bytes depend only on their absolute address, so tests can cut
 * expected data from any range. Archive seeds its generator with 99, so equal record lists give
 * equal archives.
 */
#include <algorithm>
#include <memory>
#include <random>

#include "ImageHelpers.h"
#include "image/BinDataObj.h"
#include "image/HexRecord.h"
#include "image/ImageArchive.h"

namespace imagetest {

Bytes Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    return MakeHexRecord(type, address, data.data(), data.size());
}

Bytes DataRecord(std::uint16_t address, const Bytes& data) { return Record(0, address, data); }

Bytes ExtendedAddress(std::uint16_t upper) {
    // The upper 16 address bits go big-endian into the two data bytes: upper 1 gives {0x00, 0x01}.
    return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

Bytes EndOfFile() { return Record(1, 0, {}); }

Bytes Pattern(std::uint32_t address, std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        // Because the byte derives from the address alone, Pattern(4096, 256) equals bytes 4096
        // onward of Pattern(0, 4352).
        b[i] = static_cast<std::uint8_t>((a * 31) ^ (a >> 8) ^ (a >> 16));
    }
    return b;
}

std::vector<Bytes> ContiguousRecords(std::uint32_t start, std::uint32_t size) {
    std::vector<Bytes> records;
    // -1 matches no upper half, so an extended address record always comes first, even from 0.
    int upper = -1;
    for (std::uint32_t a = start; a < start + size; a += 16) {
        if (static_cast<int>(a >> 16) != upper) {
            upper = static_cast<int>(a >> 16);
            records.push_back(ExtendedAddress(static_cast<std::uint16_t>(upper)));
        }
        // The last record may be short: 4088 bytes from 0 end with 8 bytes at 4080.
        const std::uint32_t n = std::min<std::uint32_t>(16, start + size - a);
        records.push_back(DataRecord(static_cast<std::uint16_t>(a), Pattern(a, n)));
    }
    records.push_back(EndOfFile());
    return records;
}

Bytes Archive(const std::vector<Bytes>& records) {
    std::mt19937 random(99);
    std::vector<std::unique_ptr<CBinDataObj>> elements;
    std::vector<const CBinDataObj*> pointers;
    for (const Bytes& record : records) {
        // An empty record becomes a null element pointer.
        if (record.empty()) {
            pointers.push_back(nullptr);
            continue;
        }
        elements.push_back(std::make_unique<CBinDataObj>(random));
        elements.back()->SetPayload(record.data(), static_cast<int>(record.size()));
        pointers.push_back(elements.back().get());
    }
    return EncodeImageArchive(pointers);
}

}  // namespace imagetest
