#include "Flash.h"

#include <algorithm>

#include "Line.h"

namespace plcsim {

std::uint32_t LittleWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Flash::Flash(const Options& options, const Cpu& cpu)
    : m_options(options), m_cpu(cpu), m_flash(cpu.FlashSize(), 0xFF) {
    Reset();
}

void Flash::Reset() {
    m_ram.clear();
    // Page-sized padding keeps each region mappable as a whole by the CPU
    // emulator; the regions themselves are multiples of 4 KB.
    for (const MemoryRegion& r : m_cpu.ram) m_ram.emplace_back(r.size, 0);
    m_prepared.assign(m_cpu.sectorSizes.size(), false);
    m_powerCut = false;
}

void Flash::Busy(int ms) {
    if (!m_options.flashTiming) return;
    m_busyMs += ms;
    SleepMs(ms);  // the flash works; the boot ROM answers nothing meanwhile
}

bool Flash::InRam(std::uint32_t address, std::uint32_t count) const {
    for (const MemoryRegion& r : m_cpu.ram) {
        if (address >= r.base && count <= r.size && address - r.base <= r.size - count) return true;
    }
    return false;
}

std::uint8_t* Flash::Map(std::uint32_t address, std::uint32_t count, bool* isFlash) {
    if (isFlash != nullptr) *isFlash = false;
    if (count <= m_flash.size() && address <= m_flash.size() - count) {
        if (isFlash != nullptr) *isFlash = true;
        return m_flash.data() + address;
    }
    for (std::size_t i = 0; i < m_cpu.ram.size(); ++i) {
        const MemoryRegion& r = m_cpu.ram[i];
        if (address >= r.base && count <= r.size && address - r.base <= r.size - count) {
            return m_ram[i].data() + (address - r.base);
        }
    }
    return nullptr;
}

bool Flash::ValidSectors(long long first, long long last) const {
    return first >= 0 && last >= first && last <= m_cpu.LastSector();
}

int Flash::Prepare(long long first, long long last) {
    if (!ValidSectors(first, last)) return INVALID_SECTOR;
    for (long long s = first; s <= last; ++s) m_prepared[static_cast<std::size_t>(s)] = true;
    return CMD_SUCCESS;
}

int Flash::Erase(long long first, long long last) {
    if (!ValidSectors(first, last)) return INVALID_SECTOR;
    const auto from = static_cast<int>(first);
    const auto to = static_cast<int>(last);
    for (int s = from; s <= to; ++s) {
        if (!m_prepared[s]) return SECTOR_NOT_PREPARED;
    }
    if (m_options.powerCutAtErase > 0 && ++m_erasesSeen == m_options.powerCutAtErase) {
        // The power goes while the sectors are erased: the first of them is
        // left half erased.
        const std::uint32_t start = m_cpu.SectorStart(from);
        std::fill(m_flash.begin() + start, m_flash.begin() + start + m_cpu.sectorSizes[from] / 2,
                  0xFF);
        m_powerCut = true;
        m_cutDuring = "erase " + std::to_string(m_erasesSeen);
        return CMD_SUCCESS;
    }
    std::fill(m_flash.begin() + m_cpu.SectorStart(from),
              m_flash.begin() + m_cpu.SectorStart(to + 1), 0xFF);
    m_prepared.assign(m_prepared.size(), false);
    Busy(kEraseMsPerSector * (to - from + 1));
    return CMD_SUCCESS;
}

int Flash::BlankCheck(long long first, long long last, std::uint32_t* offset, std::uint32_t* word) {
    if (!ValidSectors(first, last)) return INVALID_SECTOR;
    const std::uint32_t start = m_cpu.SectorStart(static_cast<int>(first));
    const std::uint32_t end = m_cpu.SectorStart(static_cast<int>(last) + 1);
    for (std::uint32_t p = start; p < end; p += 4) {
        const std::uint32_t w = LittleWord(&m_flash[p]);
        if (w != 0xFFFFFFFFu) {
            *offset = p - start;
            *word = w;
            return SECTOR_NOT_BLANK;
        }
    }
    return CMD_SUCCESS;
}

int Flash::Copy(long long dst, long long src, long long count) {
    if (dst % 256 != 0) return DST_ADDR_ERROR;
    if (src % 4 != 0) return SRC_ADDR_ERROR;
    if (count != 256 && count != 512 && count != 1024 && count != 4096) return COUNT_ERROR;
    if (dst < 0 || dst + count > static_cast<long long>(m_flash.size())) return DST_ADDR_NOT_MAPPED;
    if (src < 0 || src > 0xFFFFFFFFLL ||
        !InRam(static_cast<std::uint32_t>(src), static_cast<std::uint32_t>(count))) {
        return SRC_ADDR_NOT_MAPPED;
    }
    if (m_options.powerCutAtCopy > 0 && ++m_copiesSeen == m_options.powerCutAtCopy) {
        m_powerCut = true;  // the power goes while the flash is written
        m_cutDuring = "copy " + std::to_string(m_copiesSeen);
        return CMD_SUCCESS;
    }
    const int firstSector = m_cpu.SectorOf(static_cast<std::uint32_t>(dst));
    const int lastSector = m_cpu.SectorOf(static_cast<std::uint32_t>(dst + count - 1));
    for (int s = firstSector; s <= lastSector; ++s) {
        if (s < 0 || !m_prepared[s]) return SECTOR_NOT_PREPARED;
    }
    const std::uint8_t* from =
        Map(static_cast<std::uint32_t>(src), static_cast<std::uint32_t>(count));
    for (long long i = 0; i < count; ++i) m_flash[dst + i] &= from[i];  // 1 -> 0 only
    if (m_options.badCell >= dst && m_options.badCell < dst + count) {
        m_flash[m_options.badCell] = 0xFF;  // a worn cell that does not program
    }
    m_prepared.assign(m_prepared.size(), false);
    Busy(static_cast<int>(count / 256) * kCopyMsPer256);
    return CMD_SUCCESS;
}

std::uint8_t Flash::BootView(std::uint32_t flashAddress) const {
    if (flashAddress < m_cpu.bootMappedBytes) {
        // The boot ROM's own vector table: never the erased value.
        return static_cast<std::uint8_t>(0x5A + flashAddress * 37) & 0xFE;
    }
    return m_flash[flashAddress];
}

int Flash::Compare(long long a, long long b, long long count, bool bootView,
                   std::uint32_t* offset) {
    if (a % 4 != 0 || b % 4 != 0) return ADDR_ERROR;
    if (count % 4 != 0) return COUNT_ERROR;
    if (a < 0 || b < 0 || count < 0 || a > 0xFFFFFFFFLL || b > 0xFFFFFFFFLL ||
        count > 0xFFFFFFFFLL) {
        return ADDR_NOT_MAPPED;
    }
    const auto n = static_cast<std::uint32_t>(count);
    bool xFlash = false;
    bool yFlash = false;
    const std::uint8_t* x = Map(static_cast<std::uint32_t>(a), n, &xFlash);
    const std::uint8_t* y = Map(static_cast<std::uint32_t>(b), n, &yFlash);
    if (x == nullptr || y == nullptr) return ADDR_NOT_MAPPED;
    const auto view = [&](const std::uint8_t* p, bool isFlash, long long base, std::uint32_t i) {
        return isFlash && bootView ? BootView(static_cast<std::uint32_t>(base) + i) : p[i];
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        if (view(x, xFlash, a, i) != view(y, yFlash, b, i)) {
            *offset = i & ~3u;
            return COMPARE_ERROR;
        }
    }
    return CMD_SUCCESS;
}

bool Flash::VectorChecksumValid() const {
    // Cortex-M: entries 0-7 of the vector table; ARM7: the eight exception
    // vectors, the reserved one at 0x14 holding the balance. Either way the
    // eight words add up to 0.
    std::uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += LittleWord(&m_flash[i * 4]);
    return sum == 0;
}

}  // namespace plcsim
