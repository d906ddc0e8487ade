#pragma once
// The system control block as code started by Go finds it: the clock the
// boot ROM left (internal RC oscillator through PLL0), the peripheral clock
// selection and the memory mapping control. Code that reads these registers
// learns the clock its UART and timer run on.
#include <cstdint>
#include <map>

#include "Cpu.h"

namespace plcsim {

class SystemControl {
  public:
    explicit SystemControl(const Cpu& cpu);

    std::uint32_t Read(std::uint32_t offset) const;
    void Write(std::uint32_t offset, std::uint32_t value);

    double CclkHz() const;
    double Uart0ClockHz() const;
    double Timer0ClockHz() const;
    // MEMMAP: 0 while the boot ROM maps its vectors over the lowest flash
    // bytes, 1 once user code has mapped the flash there.
    bool FlashMappedAtZero() const { return (Read(kMemMap) & 1) != 0; }

    static constexpr std::uint32_t kMemMap = 0x040;
    static constexpr std::uint32_t kPll0Con = 0x080;
    static constexpr std::uint32_t kPll0Cfg = 0x084;
    static constexpr std::uint32_t kPll0Stat = 0x088;
    static constexpr std::uint32_t kPll0Feed = 0x08C;
    static constexpr std::uint32_t kCclkCfg = 0x104;  // LPC178x: CCLKSEL
    static constexpr std::uint32_t kClkSrcSel = 0x10C;
    static constexpr std::uint32_t kPclkSel0 = 0x1A8;  // LPC178x: PCLKSEL

  private:
    double PllInputHz() const;
    double PllOutputHz() const;  // 0 when PLL0 does not drive the CPU clock
    double SelectedHz() const;   // what the CPU clock divider divides
    double PeripheralClock(int pclkselShift) const;

    const Cpu& m_cpu;
    std::map<std::uint32_t, std::uint32_t> m_regs;
    std::uint32_t m_lastFeed = 0;
};

}  // namespace plcsim
