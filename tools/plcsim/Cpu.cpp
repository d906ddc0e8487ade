#include "Cpu.h"

namespace plcsim {

std::uint32_t Cpu::FlashSize() const {
    std::uint32_t total = 0;
    for (std::uint32_t s : sectorSizes) total += s;
    return total;
}

std::uint32_t Cpu::SectorStart(int sector) const {
    std::uint32_t start = 0;
    for (int i = 0; i < sector && i < static_cast<int>(sectorSizes.size()); ++i) {
        start += sectorSizes[i];
    }
    return start;
}

int Cpu::SectorOf(std::uint32_t address) const {
    std::uint32_t start = 0;
    for (int i = 0; i < static_cast<int>(sectorSizes.size()); ++i) {
        if (address - start < sectorSizes[i]) return i;
        start += sectorSizes[i];
    }
    return -1;
}

Cpu MakeCpu(const std::string& name) {
    Cpu cpu;
    cpu.name = name;
    int small = 16;
    int large = 14;
    if (name == "LPC2364") {
        cpu.partId = 0x1600F902;
        small = 8;
        large = 3;
        cpu.ram = {{0x40000000, 8 * 1024}};
        cpu.bootRam = {0x40000000, 0x200};
        cpu.hasSerialNumber = false;
        cpu.bootMappedBytes = 64;
        cpu.arm7 = true;
        cpu.echoesLfOfCrLf = true;
        cpu.bootMajor = 8;
        cpu.bootMinor = 2;
        cpu.bootRomBase = 0x7FFFE000;
        cpu.iapEntry = 0x7FFFFFF1;
        cpu.uart0Base = 0xE000C000;
        cpu.timer0Base = 0xE0004000;
        cpu.sysconBase = 0xE01FC000;
    } else if (name == "LPC1788") {
        cpu.partId = 0x281D3F47;
        cpu.ram = {{0x10000000, 64 * 1024}, {0x20000000, 32 * 1024}};
        cpu.bootRam = {0x10000000, 0x200};
        cpu.bootMajor = 5;
        cpu.bootMinor = 2;
        cpu.clock178x = true;
        cpu.ircHz = 12000000;
    } else {
        cpu.partId = name == "LPC1765" ? 0x26013733 : 0x26013F37;
        if (name == "LPC1765") large = 6;
        cpu.ram = {{0x10000000, 32 * 1024}, {0x2007C000, 32 * 1024}};
        cpu.bootRam = {0x10000000, 0x200};
        cpu.bootMajor = 4;
        cpu.bootMinor = 1;
    }
    cpu.sectorSizes.assign(small, 4096);
    cpu.sectorSizes.insert(cpu.sectorSizes.end(), large, 32768);
    return cpu;
}

}  // namespace plcsim
