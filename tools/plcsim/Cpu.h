#pragma once
// The simulated microcontrollers: part id, flash layout and RAM.
#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

struct MemoryRegion {
    std::uint32_t base;
    std::uint32_t size;
};

struct Cpu {
    std::string name;
    std::uint32_t partId = 0;
    std::vector<std::uint32_t> sectorSizes;  // sector n's size; sectors start at 0
    std::vector<MemoryRegion> ram;
    MemoryRegion bootRam{};  // used by the bootloader itself: writes refused
    // Lowest flash bytes the boot ROM maps its own vectors over while it
    // runs: a compare there sees the boot ROM, not the flash.
    std::uint32_t bootMappedBytes = 256;
    bool arm7 = false;  // an ARM7TDMI core (LPC23xx), else a Cortex-M
    bool hasSerialNumber = true;
    // LPC17xx boot ROMs mirror only the CR of a CR LF; LPC23xx ones both.
    bool echoesLfOfCrLf = false;
    std::uint8_t bootMajor = 0;
    std::uint8_t bootMinor = 0;

    // What code started by Go meets (user manuals UM10360, UM10470,
    // UM10211): the boot ROM with its IAP entry, UART0, TIMER0 and the
    // system control block with the clock registers.
    std::uint32_t bootRomBase = 0x1FFF0000;
    std::uint32_t bootRomSize = 0x2000;
    std::uint32_t iapEntry = 0x1FFF1FF1;  // Thumb code in the boot ROM
    std::uint32_t uart0Base = 0x4000C000;
    std::uint32_t timer0Base = 0x40004000;
    std::uint32_t sysconBase = 0x400FC000;
    // LPC178x: PLL0 as M with a post divider P, one CCLK selector and one
    // divider for every peripheral clock. Else the LPC17xx/LPC23xx layout:
    // M, N and a CCO, CCLKCFG, and two bits per peripheral in PCLKSEL0/1.
    bool clock178x = false;
    std::uint32_t ircHz = 4000000;

    std::uint32_t FlashSize() const;
    // The vector word that balances the boot ROM's valid-code check (the
    // first eight words of flash add up to 0): Cortex-M vector table entry 7,
    // or the ARM7's reserved exception vector.
    std::uint32_t VectorCheckWord() const { return arm7 ? 0x14 : 0x1C; }
    int LastSector() const { return static_cast<int>(sectorSizes.size()) - 1; }
    std::uint32_t SectorStart(int sector) const;
    // Sector holding a flash address; -1 outside the flash.
    int SectorOf(std::uint32_t address) const;
};

// The CPU of a name accepted by --cpu.
Cpu MakeCpu(const std::string& name);

}  // namespace plcsim
