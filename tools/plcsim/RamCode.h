#pragma once
// Code that Go started in RAM, run by a CPU emulator (Unicorn): a Cortex-M3
// for the LPC17xx and LPC178x, an ARM core running ARM and Thumb code for
// the LPC23xx's ARM7TDMI. It sees the flash, its RAM, the boot ROM's IAP
// entry, UART0, TIMER0 and the clock registers, modelled from the user
// manuals; nothing here knows what the code is or what it says on the line.
#include <cstdint>
#include <memory>
#include <string>

#include "Cpu.h"
#include "Flash.h"
#include "Options.h"
#include "SystemControl.h"
#include "Uart.h"

struct uc_struct;

namespace plcsim {

class Line;

class RamCode {
  public:
    // The simulator's side: waiting for the line, and the host's line rate.
    class Host {
      public:
        virtual ~Host() = default;
        // Waits until input arrives (handed to the UART), the monotonic
        // time untilNs, or a signal. False: stop the CPU now.
        virtual bool Wait(long long untilNs) = 0;
        virtual int HostBaud() const = 0;
    };

    RamCode(const Options& options, const Cpu& cpu, Flash& flash, Line& line, Host& host);
    ~RamCode();
    RamCode(const RamCode&) = delete;
    RamCode& operator=(const RamCode&) = delete;

    // Maps the memory and peripherals, points the CPU at the Go address in
    // the state the boot ROM leaves: its stack, UART0 at the line's rate.
    bool Start(std::uint32_t address, bool thumb, int lineBaud);
    // Runs until the host asks to stop, a reset, a power cut or a fault;
    // after that the code is gone (Halted) until the next power-up.
    void Run();
    bool Halted() const { return m_halted; }
    // The code asked for a chip reset (SYSRESETREQ on a Cortex-M, the
    // watchdog on the ARM7): the boot ROM starts again.
    bool ResetRequested() const { return m_reset; }
    Uart& uart() { return m_uart; }

  private:
    static std::uint64_t ReadUart(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void WriteUart(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                          void* self);
    static std::uint64_t ReadTimer(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void WriteTimer(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* self);
    static std::uint64_t ReadSyscon(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void WriteSyscon(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* self);
    static std::uint64_t ReadLowFlash(uc_struct* uc, std::uint64_t offset, unsigned size,
                                      void* self);
    static void WriteLowFlash(uc_struct* uc, std::uint64_t offset, unsigned size,
                              std::uint64_t value, void* self);
    static std::uint64_t ReadResetControl(uc_struct* uc, std::uint64_t offset, unsigned size,
                                          void* self);
    static void WriteResetControl(uc_struct* uc, std::uint64_t offset, unsigned size,
                                  std::uint64_t value, void* self);
    static void OnIap(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);

    void Iap();
    void Halt(const std::string& why);
    void WaitForLine();
    std::uint32_t TimerCount(long long nowNs) const;

    const Options& m_options;
    const Cpu& m_cpu;
    Flash& m_flash;
    Line& m_line;
    Host& m_host;
    SystemControl m_syscon;
    Uart m_uart;
    uc_struct* m_uc = nullptr;
    bool m_thumb = true;
    std::uint32_t m_pc = 0;
    bool m_stop = false;
    bool m_halted = false;
    bool m_reset = false;
    std::uint32_t m_watchdogMode = 0;
    std::uint32_t m_lastFeed = 0;

    // TIMER0: counting from m_timerBaseNs while enabled.
    std::uint32_t m_timerTcr = 0;
    std::uint32_t m_timerPr = 0;
    std::uint32_t m_timerHeld = 0;  // TC when last stopped or reset
    long long m_timerBaseNs = 0;
};

long long MonotonicNs();

}  // namespace plcsim
