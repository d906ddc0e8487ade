#pragma once
// The flash of one layout as sector buffers filled with the erased value
// 0xFF, written byte by byte at flash addresses: the sector images of a
// firmware image are built in it.
#include <cstdint>
#include <vector>

#include "image/SectorLayout.h"

class SectorBuffers {
  public:
    struct Sector {
        int index = 0;
        std::uint32_t start = 0;
        int size = 0;
        std::vector<std::uint8_t> bytes;  // empty until a byte lands in the sector
        std::vector<bool> written;
        int used = 0;  // one past the highest byte written, from the sector's start
    };

    // The enabled sectors of `layout`.
    explicit SectorBuffers(const CSectorLayout& layout);

    // Writes `value` at `address` unless an earlier byte went there. False
    // when no sector of the layout holds the address.
    bool Place(std::uint64_t address, std::uint8_t value);

    // The sectors that received bytes, in address order.
    std::vector<Sector*> Touched();

  private:
    Sector* Find(std::uint64_t address);

    std::vector<Sector> m_sectors;
    Sector* m_last = nullptr;  // records mostly follow each other
};
