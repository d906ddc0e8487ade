#include "image/SectorLayout.h"

#include <algorithm>

namespace {
constexpr int kSmallSector = 4096;
constexpr int kLargeSector = 32768;
}  // namespace

CSectorLayout::CSectorLayout() { SetupSectorLayout(29); }

void CSectorLayout::SetupSectorLayout(int lastSector) {
    m_lastSector = lastSector;
    m_size.fill(0);
    m_enabled.fill(false);
    // A number beyond the table only lays out the 50 sectors there are.
    const int last = std::min(lastSector, kSectorCount - 1);
    if (lastSector == 10) {
        // LPC23xx: 8 small sectors, then the large ones.
        for (int i = 0; i <= 7; ++i) m_size[i] = kSmallSector;
        for (int i = 8; i <= 10; ++i) m_size[i] = kLargeSector;
    } else {
        // LPC17xx: 16 small sectors whatever L is, large ones from 16 to L.
        for (int i = 0; i <= 15; ++i) m_size[i] = kSmallSector;
        for (int i = 16; i <= last; ++i) m_size[i] = kLargeSector;
    }
    for (int i = 0; i <= last; ++i) m_enabled[i] = true;

    if (lastSector == 21 || lastSector == 29) {
        // Local SRAM from 0x10000000 (32 KB or more); the boot ROM keeps the
        // first 512 bytes for itself, and its stack the top of it.
        m_ramAddress = 0x10000200;
        m_ramSize = m_bLargeBlocks ? kLargeLoadBytes : 512;
    } else if (lastSector == 1 || lastSector == 7) {
        m_ramAddress = 0x10000300;
        m_ramSize = 512;
    } else {
        m_ramAddress = 0x40000200;
        m_ramSize = 4096;
    }
}

int CSectorLayout::SectorSize(int sector) const {
    return (sector >= 0 && sector < kSectorCount) ? m_size[sector] : 0;
}

bool CSectorLayout::IsEnabled(int sector) const {
    return sector >= 0 && sector < kSectorCount && m_enabled[sector];
}

std::uint32_t CSectorLayout::SectorAddress(int sector) const {
    std::uint32_t address = 0;
    for (int i = 0; i < std::min(sector, kSectorCount); ++i) {
        address += static_cast<std::uint32_t>(m_size[i]);
    }
    return address;
}

int CSectorLayout::CopyBlockSize() const {
    return m_lastSector == 10 || LargeBlocks() ? kLargeBlockBytes : 1024;
}

void CSectorLayout::SetLargeBlocks(bool large) {
    m_bLargeBlocks = large;
    SetupSectorLayout(m_lastSector);
}

std::uint32_t CSectorLayout::FlashBytes() const { return SectorAddress(kSectorCount); }
