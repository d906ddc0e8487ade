#pragma once
// CRC-16/MODBUS of the PLC command frames. The serial link also uses it to
// tell when a binary reply is complete (the CRC over a whole frame, its own
// CRC included, is 0).
#include <cstdint>

// Table form of the Modbus reference routine. The upper byte of the result
// is the CRC's true low-order byte and goes on the wire first, so writing
// the result high byte first gives the standard Modbus RTU order.
// A length of 0 (or a null pointer) gives 0xFFFF.
std::uint16_t Crc16(const std::uint8_t* data, int length);
