#include "SystemControl.h"

namespace plcsim {

SystemControl::SystemControl(const Cpu& cpu) : m_cpu(cpu) {
    m_regs[kMemMap] = 0;
    m_regs[kClkSrcSel] = 0;  // the internal RC oscillator
    if (cpu.clock178x) {
        // 12 MHz IRC straight to the CPU and the peripherals.
        m_regs[kPll0Con] = 0;
        m_regs[kPll0Cfg] = 0;
        m_regs[kPll0Stat] = 0;
        m_regs[kCclkCfg] = 0x001;  // CCLKSEL: sysclk / 1
        m_regs[kPclkSel0] = 1;     // PCLKSEL: / 1
    } else {
        // ISP after a power-on: IRC and PLL0 give a CPU clock of about
        // 14.748 MHz: 4 MHz * 2 * 177 / 4 = 354 MHz, / 24. UART0 runs on
        // the CPU clock, TIMER0 on a quarter of it (the reset value).
        const std::uint32_t msel = 176;
        const std::uint32_t nsel = 3;
        m_regs[kPll0Con] = 3;
        m_regs[kPll0Cfg] = msel | (nsel << 16);
        m_regs[kPll0Stat] = msel | (nsel << 16) | (1u << 24) | (1u << 25) | (1u << 26);
        m_regs[kCclkCfg] = 23;
        m_regs[kPclkSel0] = 1u << 6;
    }
}

std::uint32_t SystemControl::Read(std::uint32_t offset) const {
    const auto it = m_regs.find(offset);
    return it == m_regs.end() ? 0 : it->second;
}

void SystemControl::Write(std::uint32_t offset, std::uint32_t value) {
    if (offset == kPll0Stat) return;  // read only
    if (offset != kPll0Feed) {
        m_regs[offset] = value;
        return;
    }
    // The feed sequence 0xAA, 0x55 makes PLL0CON and PLL0CFG take effect;
    // the model locks at once.
    if (m_lastFeed == 0xAA && value == 0x55) {
        const std::uint32_t con = Read(kPll0Con);
        const std::uint32_t cfg = Read(kPll0Cfg);
        if (m_cpu.clock178x) {
            m_regs[kPll0Stat] = (cfg & 0x7F) | ((con & 1) << 8) | ((con & 1) << 10);
        } else {
            m_regs[kPll0Stat] =
                (cfg & 0x00FF7FFF) | ((con & 1) << 24) | ((con & 2) << 24) | ((con & 1) << 26);
        }
    }
    m_lastFeed = value;
}

double SystemControl::PllInputHz() const {
    // Main oscillator and RTC oscillator are left out: the boards' crystals
    // are not modelled; code that selects them gets no clock.
    return (Read(kClkSrcSel) & 3) == 0 ? m_cpu.ircHz : 0.0;
}

double SystemControl::PllOutputHz() const {
    const std::uint32_t stat = Read(kPll0Stat);
    if (m_cpu.clock178x) {
        const bool running = (stat & (1u << 8)) != 0 && (stat & (1u << 10)) != 0;
        return running ? PllInputHz() * ((stat & 0x1F) + 1) : 0.0;
    }
    const bool connected = (stat & (1u << 24)) != 0 && (stat & (1u << 25)) != 0;
    const double m = (stat & 0x7FFF) + 1;
    const double n = ((stat >> 16) & 0xFF) + 1;
    return connected ? 2.0 * m * PllInputHz() / n : 0.0;
}

double SystemControl::SelectedHz() const {
    if (m_cpu.clock178x) {
        return (Read(kCclkCfg) & (1u << 8)) != 0 ? PllOutputHz() : PllInputHz();
    }
    const double pll = PllOutputHz();
    return pll > 0 ? pll : PllInputHz();
}

double SystemControl::CclkHz() const {
    if (m_cpu.clock178x) {
        const std::uint32_t div = Read(kCclkCfg) & 0x1F;
        return div == 0 ? 0.0 : SelectedHz() / div;
    }
    return SelectedHz() / ((Read(kCclkCfg) & 0xFF) + 1);
}

double SystemControl::PeripheralClock(int pclkselShift) const {
    if (m_cpu.clock178x) {
        const std::uint32_t div = Read(kPclkSel0) & 0x1F;
        return div == 0 ? 0.0 : SelectedHz() / div;
    }
    static const double kDivider[] = {4, 1, 2, 8};
    return CclkHz() / kDivider[(Read(kPclkSel0) >> pclkselShift) & 3];
}

double SystemControl::Uart0ClockHz() const { return PeripheralClock(6); }
double SystemControl::Timer0ClockHz() const { return PeripheralClock(2); }

}  // namespace plcsim
