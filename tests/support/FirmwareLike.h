#pragma once
// Bytes that compress as a PLC's firmware does: Thumb-like instructions from
// a small vocabulary with varying registers and offsets, literal pools and
// message texts, then the erased tail. For tests and benchmarks of the
// compressed writes.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::uint8_t> FirmwareLike(std::size_t size, std::uint32_t used,
                                              std::uint32_t seed) {
    std::vector<std::uint8_t> out(size, 0xFF);
    std::mt19937 rng(seed);
    static const std::uint16_t kOps[] = {0x6800, 0x6000, 0x2000, 0x4600, 0xB500, 0xBD00,
                                         0xF000, 0xE000, 0xD000, 0x3000, 0x1C00, 0x4770};
    static const char* const kTexts[] = {"Modbus station ", "firmware update ", "input ",
                                         "output ",         "error ",           "ok\r\n",
                                         "parameter "};
    const auto instruction = [&rng] {
        return static_cast<std::uint16_t>(kOps[rng() % 12] | (rng() % 64));
    };
    // Code repeats itself: prologues, calls, register set-ups. A stock of
    // short instruction sequences, most of the code made from them.
    std::vector<std::vector<std::uint8_t>> stock(192);
    for (auto& piece : stock) {
        const int count = 3 + static_cast<int>(rng() % 14);
        for (int i = 0; i < count; ++i) {
            const std::uint16_t op = instruction();
            piece.push_back(static_cast<std::uint8_t>(op));
            piece.push_back(static_cast<std::uint8_t>(op >> 8));
        }
    }
    std::size_t pos = 0;
    const auto put = [&](std::uint8_t b) {
        if (pos < used && pos < size) out[pos++] = b;
    };
    while (pos < used && pos < size) {
        const int kind = static_cast<int>(rng() % 20);
        if (kind < 13) {
            std::vector<std::uint8_t> piece = stock[rng() % stock.size()];
            if (rng() % 3 == 0) piece[rng() % piece.size()] ^= static_cast<std::uint8_t>(rng() % 8);
            for (const std::uint8_t b : piece) put(b);
        } else if (kind < 17) {
            for (int i = 0; i < 4; ++i) {
                const std::uint16_t op = instruction();
                put(static_cast<std::uint8_t>(op));
                put(static_cast<std::uint8_t>(op >> 8));
            }
        } else if (kind < 19) {
            // A literal pool: addresses in the flash and in RAM.
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t word =
                    (rng() % 2 != 0 ? 0x10000000u : 0u) | (rng() % 0x20000u & ~3u);
                for (int b = 0; b < 4; ++b) put(static_cast<std::uint8_t>(word >> (8 * b)));
            }
        } else {
            for (const char c : std::string(kTexts[rng() % 7])) put(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

}  // namespace testsupport
