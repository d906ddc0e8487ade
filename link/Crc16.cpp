#include "link/Crc16.h"

#include <array>

namespace {

// The two 256-entry tables of the Modbus reference implementation, derived
// here from the reflected polynomial 0xA001 instead of being typed out: the
// "high" table holds the low byte of each table CRC, the "low" table the
// high byte, exactly as the reference tables do.
struct CrcTables {
    std::array<std::uint8_t, 256> hi{};
    std::array<std::uint8_t, 256> lo{};
};

constexpr CrcTables MakeTables() {
    CrcTables t;
    for (int i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
        t.hi[i] = static_cast<std::uint8_t>(crc & 0xFF);
        t.lo[i] = static_cast<std::uint8_t>(crc >> 8);
    }
    return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables.hi[1] == 0xC1 && kTables.lo[1] == 0xC0 && kTables.lo[2] == 0xC1);

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, int length) {
    std::uint8_t crcHi = 0xFF;
    std::uint8_t crcLo = 0xFF;
    if (data == nullptr) return 0xFFFF;
    for (int i = 0; i < length; ++i) {
        const std::uint8_t index = static_cast<std::uint8_t>(crcHi ^ data[i]);
        crcHi = static_cast<std::uint8_t>(crcLo ^ kTables.hi[index]);
        crcLo = kTables.lo[index];
    }
    return static_cast<std::uint16_t>((crcHi << 8) | crcLo);
}
