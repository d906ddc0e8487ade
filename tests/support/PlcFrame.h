#pragma once
// PLC frames as a test writes them on the line: the bytes, then their
// CRC-16/MODBUS with the upper byte of Crc16's result first.
#include <cstdint>
#include <string>

#include "link/Crc16.h"

namespace testsupport {

inline std::string Frame(std::string bytes) {
    const std::uint16_t crc =
        Crc16(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    bytes += static_cast<char>(crc >> 8);
    bytes += static_cast<char>(crc & 0xFF);
    return bytes;
}

}  // namespace testsupport
