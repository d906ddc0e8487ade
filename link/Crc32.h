#pragma once
// CRC-32 (IEEE 802.3, reflected; zlib's crc32) of the flashing program's
// frames.
#include <cstddef>
#include <cstdint>

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);
