#include "image/HexRecord.h"

std::vector<std::uint8_t> MakeHexRecord(std::uint8_t type, std::uint16_t offset,
                                        const std::uint8_t* data, std::size_t count) {
    std::vector<std::uint8_t> record(4 + count + 1);
    record[0] = static_cast<std::uint8_t>(count);
    record[1] = static_cast<std::uint8_t>(offset >> 8);
    record[2] = static_cast<std::uint8_t>(offset);
    record[3] = type;
    for (std::size_t i = 0; i < count; ++i) record[4 + i] = data[i];
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < record.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + record[i]);
    record.back() = static_cast<std::uint8_t>(-sum);
    return record;
}
