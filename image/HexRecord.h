#pragma once
// One binary Intel HEX record as an image element stores it: the data count,
// the 16-bit load offset (high byte first), the record type, the data and the
// checksum that makes all bytes add up to 0.
#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<std::uint8_t> MakeHexRecord(std::uint8_t type, std::uint16_t offset,
                                        const std::uint8_t* data, std::size_t count);
