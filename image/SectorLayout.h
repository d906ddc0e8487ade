#pragma once
// Flash layout of the CPU and the RAM staging buffer, both derived from the
// last sector number L (the highest flash sector; sectors 0..L exist).
#include <array>
#include <cstdint>

class CSectorLayout {
  public:
    static constexpr int kSectorCount = 50;

    CSectorLayout();  // L = 29

    // Rebuilds the 50 sector entries and the RAM buffer from L.
    void SetupSectorLayout(int lastSector);
    // 4 KB copies from RAM loads of up to 16 KB on the CPUs whose RAM allows
    // them (L = 21 or 29), for links where every wait for a reply costs a
    // latency; kept across SetupSectorLayout. Off: the 512-byte loads and
    // 1 KB copies.
    void SetLargeBlocks(bool large);
    bool LargeBlocks() const { return m_ramSize == kLargeLoadBytes; }
    static constexpr int kLargeBlockBytes = 4096;
    static constexpr int kLargeLoadBytes = 4 * kLargeBlockBytes;

    int LastSector() const { return m_lastSector; }
    int SectorSize(int sector) const;  // 0 outside 0..49 or for an absent sector
    bool IsEnabled(int sector) const;
    std::uint32_t SectorAddress(int sector) const;  // sum of the sizes below it
    std::uint32_t FlashBytes() const;               // sum of all sector sizes
    std::uint32_t RamAddress() const { return m_ramAddress; }
    int RamSize() const { return m_ramSize; }
    int CopyBlockSize() const;  // 4096 when L = 10 or with large blocks, else 1024
    // Every RAM load is copied on its own, in one or more copy blocks (a
    // load fills at least one block).
    bool OneLoadPerCopy() const { return m_ramSize >= CopyBlockSize(); }

  private:
    int m_lastSector = 29;
    std::array<int, kSectorCount> m_size{};
    std::array<bool, kSectorCount> m_enabled{};
    std::uint32_t m_ramAddress = 0;
    int m_ramSize = 0;
    bool m_bLargeBlocks = false;
};
