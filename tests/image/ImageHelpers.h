#pragma once
// Builds image files for the loader tests: Intel HEX records in binary form,
// wrapped in elements of an object archive.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UserMessage.h"

namespace imagetest {

using Bytes = std::vector<std::uint8_t>;

// A binary Intel HEX record with correct count and checksum.
Bytes Record(std::uint8_t type, std::uint16_t address, const Bytes& data);
Bytes DataRecord(std::uint16_t address, const Bytes& data);
Bytes ExtendedAddress(std::uint16_t upper);
Bytes EndOfFile();

// `count` bytes of a pattern that differs from address to address.
Bytes Pattern(std::uint32_t address, std::size_t count);

// 16-byte data records for [start, start + size), with extended linear
// address records where the upper half changes, and an end-of-file record.
std::vector<Bytes> ContiguousRecords(std::uint32_t start, std::uint32_t size);

// The archive bytes of one element per record (an empty record vector
// gives an empty element).
Bytes Archive(const std::vector<Bytes>& records);

}  // namespace imagetest
