#pragma once
#include <cstddef>
#include <cstdint>

namespace plcsim {

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF), computed bit by bit. The
// low byte goes on the wire first.
std::uint16_t ModbusCrc(const std::uint8_t* data, std::size_t length);

}  // namespace plcsim
