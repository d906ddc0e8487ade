#pragma once
// The chip's flash and RAM with the flash commands both the boot ROM's ISP
// handler and its IAP entry run: prepare, erase, copy RAM to flash, blank
// check and compare. Each returns the status code the boot ROM answers; both
// interfaces share the codes and the rules (alignment, sizes, the prepare
// that must come before each erase and copy, flash bits that only go from 1
// to 0).
#include <cstdint>
#include <string>
#include <vector>

#include "Cpu.h"
#include "Options.h"

namespace plcsim {

enum StatusCode {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED = 9,
    COMPARE_ERROR = 10,
    BUSY = 11,
    PARAM_ERROR = 12,
    ADDR_ERROR = 13,
    ADDR_NOT_MAPPED = 14,
    CMD_LOCKED = 15,
    INVALID_CODE = 16,
    INVALID_BAUD_RATE = 17,
    INVALID_STOP_BIT = 18,
    CODE_READ_PROTECTION_ENABLED = 19,
};

class Flash {
  public:
    Flash(const Options& options, const Cpu& cpu);

    // Power-on: RAM cleared, nothing prepared. The flash keeps its contents.
    void Reset();

    std::vector<std::uint8_t>& Bytes() { return m_flash; }
    const std::vector<std::uint8_t>& Bytes() const { return m_flash; }
    std::vector<std::uint8_t>& Ram(std::size_t region) { return m_ram[region]; }
    // Memory at [address, address + count) in flash or one RAM region.
    std::uint8_t* Map(std::uint32_t address, std::uint32_t count, bool* isFlash = nullptr);
    bool InRam(std::uint32_t address, std::uint32_t count) const;
    bool ValidSectors(long long first, long long last) const;

    int Prepare(long long first, long long last);
    int Erase(long long first, long long last);
    // Blank check: on SECTOR_NOT_BLANK the offset in the range and the word.
    int BlankCheck(long long first, long long last, std::uint32_t* offset, std::uint32_t* word);
    int Copy(long long dst, long long src, long long count);
    // What compare sees at a flash address: the boot ROM's vectors over the
    // lowest bytes while it runs (boot ROM view), else the flash.
    int Compare(long long a, long long b, long long count, bool bootView, std::uint32_t* offset);

    bool VectorChecksumValid() const;
    // A copy or erase met a power cut (once; the caller powers the chip
    // off); *during names it ("copy 3", "erase 1").
    bool TakePowerCut(std::string* during) {
        const bool cut = m_powerCut;
        m_powerCut = false;
        *during = m_cutDuring;
        return cut;
    }
    bool PowerCutPending() const { return m_powerCut; }
    long BusyMs() const { return m_busyMs; }
    static constexpr int kEraseMsPerSector = 100;
    static constexpr int kCopyMsPer256 = 1;

    // What a read at a flash address gives while the boot ROM maps its own
    // vectors over the lowest bytes.
    std::uint8_t BootView(std::uint32_t flashAddress) const;

  private:
    void Busy(int ms);

    const Options& m_options;
    const Cpu& m_cpu;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::vector<std::uint8_t>> m_ram;
    std::vector<bool> m_prepared;
    long m_copiesSeen = 0;
    long m_erasesSeen = 0;
    long m_busyMs = 0;
    bool m_powerCut = false;
    std::string m_cutDuring;
};

std::uint32_t LittleWord(const std::uint8_t* p);

}  // namespace plcsim
