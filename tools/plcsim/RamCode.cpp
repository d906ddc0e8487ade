#include "RamCode.h"

#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "Line.h"

namespace plcsim {

namespace {

constexpr std::uint64_t kPage = 0x1000;
constexpr std::uint32_t kThumbBxLr = 0x4770;
// The IAP call's own use of RAM: the top 32 bytes of the first RAM region,
// and up to 128 bytes of the caller's stack.
constexpr std::uint32_t kIapTopBytes = 32;
constexpr std::uint32_t kIapStackBytes = 128;
// The boot ROM's stack when it starts user code: RAM top - 32.
constexpr std::uint32_t kIspStackBelowTop = 32;
// A waiting code is looked at again at least this often (its time-outs
// read TIMER0, which follows the clock on the wall).
constexpr long long kWaitSliceNs = 10000000;

// Where a reset is asked for: the Cortex-M system control block (AIRCR at
// 0xE000ED0C), the LPC23xx watchdog (WDMOD, WDTC, WDFEED at 0xE0000000).
constexpr std::uint32_t kScbBase = 0xE000E000;
constexpr std::uint32_t kAircr = 0xD0C;
constexpr std::uint32_t kWatchdogBase = 0xE0000000;
constexpr std::uint32_t kWdMod = 0x00;
constexpr std::uint32_t kWdFeed = 0x08;

// TIMER0 registers.
constexpr std::uint32_t kTcr = 0x04;
constexpr std::uint32_t kTc = 0x08;
constexpr std::uint32_t kPr = 0x0C;

RamCode* Self(void* p) { return static_cast<RamCode*>(p); }

}  // namespace

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

RamCode::RamCode(const Options& options, const Cpu& cpu, Flash& flash, Line& line, Host& host)
    : m_options(options),
      m_cpu(cpu),
      m_flash(flash),
      m_line(line),
      m_host(host),
      m_syscon(cpu),
      m_uart(options, line, m_syscon) {}

RamCode::~RamCode() {
    if (m_uc != nullptr) uc_close(m_uc);
}

void RamCode::Halt(const std::string& why) {
    if (!m_halted) std::fprintf(stderr, "plcsim: RAM code stopped: %s\n", why.c_str());
    m_halted = true;
    uc_emu_stop(m_uc);
}

bool RamCode::Start(std::uint32_t address, bool thumb, int lineBaud) {
    const uc_mode mode =
        m_cpu.arm7 ? UC_MODE_ARM : static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS);
    if (uc_open(UC_ARCH_ARM, mode, &m_uc) != UC_ERR_OK) {
        std::fprintf(stderr, "plcsim: cannot start the CPU emulator\n");
        m_halted = true;
        return false;
    }
    // The ARM926 runs all an ARM7TDMI runs (ARM and Thumb, interworking).
    uc_ctl_set_cpu_model(m_uc, m_cpu.arm7 ? UC_CPU_ARM_926 : UC_CPU_ARM_CORTEX_M3);

    std::vector<std::uint8_t>& flash = m_flash.Bytes();
    bool ok = true;
    // The lowest flash page goes through the memory mapping control (the
    // boot ROM's vectors over its first bytes until user code maps the
    // flash); the rest is read-only memory.
    ok = ok && uc_mmio_map(m_uc, 0, kPage, ReadLowFlash, this, WriteLowFlash, this) == UC_ERR_OK;
    ok = ok && uc_mem_map_ptr(m_uc, kPage, flash.size() - kPage, UC_PROT_READ | UC_PROT_EXEC,
                              flash.data() + kPage) == UC_ERR_OK;
    for (std::size_t i = 0; i < m_cpu.ram.size(); ++i) {
        ok = ok && uc_mem_map_ptr(m_uc, m_cpu.ram[i].base, m_cpu.ram[i].size, UC_PROT_ALL,
                                  m_flash.Ram(i).data()) == UC_ERR_OK;
    }
    ok = ok && uc_mem_map(m_uc, m_cpu.bootRomBase, m_cpu.bootRomSize,
                          UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK;
    const std::uint32_t iap = m_cpu.iapEntry & ~1u;
    const std::uint8_t bxLr[2] = {kThumbBxLr & 0xFF, kThumbBxLr >> 8};
    ok = ok && uc_mem_write(m_uc, iap, bxLr, sizeof bxLr) == UC_ERR_OK;
    ok = ok &&
         uc_mmio_map(m_uc, m_cpu.uart0Base, kPage, ReadUart, this, WriteUart, this) == UC_ERR_OK;
    ok = ok &&
         uc_mmio_map(m_uc, m_cpu.timer0Base, kPage, ReadTimer, this, WriteTimer, this) == UC_ERR_OK;
    ok = ok && uc_mmio_map(m_uc, m_cpu.sysconBase, kPage, ReadSyscon, this, WriteSyscon, this) ==
                   UC_ERR_OK;
    ok = ok && uc_mmio_map(m_uc, m_cpu.arm7 ? kWatchdogBase : kScbBase, kPage, ReadResetControl,
                           this, WriteResetControl, this) == UC_ERR_OK;
    uc_hook hook{};
    ok = ok && uc_hook_add(m_uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnIap), this, iap,
                           iap + 1) == UC_ERR_OK;
    if (!ok) {
        std::fprintf(stderr, "plcsim: cannot map the chip's memory for the CPU emulator\n");
        m_halted = true;
        return false;
    }
    const MemoryRegion& ram = m_cpu.ram.front();
    std::uint32_t sp = ram.base + ram.size - kIspStackBelowTop;
    uc_reg_write(m_uc, UC_ARM_REG_SP, &sp);
    if (m_cpu.arm7) {
        std::uint32_t cpsr = 0xD3 | (thumb ? 0x20 : 0);  // supervisor mode, IRQ and FIQ off
        uc_reg_write(m_uc, UC_ARM_REG_CPSR, &cpsr);
    }
    m_uart.SetDivisorFor(lineBaud);
    m_pc = address;
    m_thumb = thumb || !m_cpu.arm7;
    std::fprintf(stderr, "plcsim: go: code in RAM runs from 0x%08X\n", address);
    return true;
}

void RamCode::Run() {
    // The CPU runs once, from the Go address until something ends it: a
    // wait that the host ends (a signal, the end of input), a reset, a power
    // cut or a fault. Code that computes without touching the UART is
    // stopped by a watcher when a signal is pending.
    std::atomic<bool> done{false};
    std::thread watcher([this, &done] {
        while (!done.load()) {
            sigset_t pending;
            sigpending(&pending);
            for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
                if (sigismember(&pending, sig) == 1) {
                    uc_emu_stop(m_uc);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const uc_err err = uc_emu_start(m_uc, m_pc | (m_thumb ? 1u : 0u), 0, 0, 0);
    done = true;
    watcher.join();
    if (err != UC_ERR_OK) {
        std::uint32_t pc = 0;
        uc_reg_read(m_uc, UC_ARM_REG_PC, &pc);
        char where[64];
        std::snprintf(where, sizeof where, " at 0x%08X", pc);
        Halt(uc_strerror(err) + std::string(where));
    }
    m_uart.Flush(m_host.HostBaud());
    m_halted = true;  // nothing resumes it; a power cycle starts the chip anew
}

void RamCode::WaitForLine() {
    m_uart.Flush(m_host.HostBaud());
    const long long now = MonotonicNs();
    long long until = now + kWaitSliceNs;
    const long long next = m_uart.NextEventNs();
    if (next >= 0 && next < until) until = next;
    if (!m_host.Wait(until)) {
        m_stop = true;
        uc_emu_stop(m_uc);
    }
}

std::uint64_t RamCode::ReadUart(uc_struct*, std::uint64_t offset, unsigned, void* self) {
    RamCode* code = Self(self);
    const std::uint32_t value =
        code->m_uart.Read(static_cast<std::uint32_t>(offset), MonotonicNs());
    if (offset == Uart::kLsr && code->m_uart.Waiting()) code->WaitForLine();
    return value;
}

void RamCode::WriteUart(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t value,
                        void* self) {
    RamCode* code = Self(self);
    code->m_uart.Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value),
                       MonotonicNs());
    if (offset == Uart::kLcr || offset == Uart::kFdr) {
        code->m_line.SetBaud(static_cast<int>(code->m_uart.Baud() + 0.5));
    }
}

std::uint32_t RamCode::TimerCount(long long nowNs) const {
    if ((m_timerTcr & 1) == 0 || (m_timerTcr & 2) != 0) return m_timerHeld;
    const double ticks = static_cast<double>(nowNs - m_timerBaseNs) * 1e-9 *
                         m_syscon.Timer0ClockHz() / (static_cast<double>(m_timerPr) + 1.0);
    return m_timerHeld + static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

std::uint64_t RamCode::ReadTimer(uc_struct*, std::uint64_t offset, unsigned, void* self) {
    RamCode* code = Self(self);
    switch (offset) {
        case kTcr:
            return code->m_timerTcr;
        case kTc: {
            const long long now = MonotonicNs();
            const std::uint32_t tc = code->TimerCount(now);
            // Code that reads the timer in a loop waits for time to pass.
            if (code->m_uart.Waiting()) code->WaitForLine();
            return tc;
        }
        case kPr:
            return code->m_timerPr;
        default:
            return 0;
    }
}

void RamCode::WriteTimer(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t value,
                         void* self) {
    RamCode* code = Self(self);
    const long long now = MonotonicNs();
    if (offset == kTcr) {
        code->m_timerHeld = code->TimerCount(now);
        if ((value & 2) != 0) code->m_timerHeld = 0;  // counter reset
        code->m_timerTcr = static_cast<std::uint32_t>(value) & 3;
        code->m_timerBaseNs = now;
    } else if (offset == kPr) {
        code->m_timerHeld = code->TimerCount(now);
        code->m_timerBaseNs = now;
        code->m_timerPr = static_cast<std::uint32_t>(value);
    } else if (offset == kTc) {
        code->m_timerHeld = static_cast<std::uint32_t>(value);
        code->m_timerBaseNs = now;
    }
}

std::uint64_t RamCode::ReadSyscon(uc_struct*, std::uint64_t offset, unsigned, void* self) {
    return Self(self)->m_syscon.Read(static_cast<std::uint32_t>(offset));
}

void RamCode::WriteSyscon(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t value,
                          void* self) {
    RamCode* code = Self(self);
    code->m_syscon.Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
    code->m_line.SetBaud(static_cast<int>(code->m_uart.Baud() + 0.5));
}

std::uint64_t RamCode::ReadLowFlash(uc_struct*, std::uint64_t offset, unsigned size, void* self) {
    RamCode* code = Self(self);
    const std::vector<std::uint8_t>& flash = code->m_flash.Bytes();
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size && offset + i < kPage; ++i) {
        const auto at = static_cast<std::uint32_t>(offset + i);
        const std::uint8_t byte =
            code->m_syscon.FlashMappedAtZero() ? flash[at] : code->m_flash.BootView(at);
        value |= static_cast<std::uint64_t>(byte) << (8 * i);
    }
    return value;
}

void RamCode::WriteLowFlash(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t, void* self) {
    char what[64];
    std::snprintf(what, sizeof what, "write to flash at 0x%08X", static_cast<unsigned>(offset));
    Self(self)->Halt(what);
}

std::uint64_t RamCode::ReadResetControl(uc_struct*, std::uint64_t offset, unsigned, void* self) {
    return offset == kWdMod ? Self(self)->m_watchdogMode : 0;
}

void RamCode::WriteResetControl(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t value,
                                void* self) {
    RamCode* code = Self(self);
    bool reset = false;
    if (!code->m_cpu.arm7) {
        // VECTKEY 0x05FA with SYSRESETREQ.
        reset = offset == kAircr && (value >> 16) == 0x05FA && (value & 4) != 0;
    } else if (offset == kWdMod) {
        code->m_watchdogMode |= static_cast<std::uint32_t>(value) & 3;  // set only, as WDEN
    } else if (offset == kWdFeed) {
        // A feed starts the watchdog; enabled with its reset, the chip resets
        // at its time-out (a fraction of a millisecond at the shortest).
        reset = code->m_lastFeed == 0xAA && value == 0x55 && code->m_watchdogMode == 3;
        code->m_lastFeed = static_cast<std::uint32_t>(value);
    }
    if (reset) {
        code->m_reset = true;
        code->m_stop = true;
        code->m_uart.Flush(code->m_host.HostBaud());
        uc_emu_stop(code->m_uc);
    }
}

void RamCode::OnIap(uc_struct*, std::uint64_t, std::uint32_t, void* self) { Self(self)->Iap(); }

void RamCode::Iap() {
    std::uint32_t commandAt = 0;
    std::uint32_t resultAt = 0;
    std::uint32_t sp = 0;
    uc_reg_read(m_uc, UC_ARM_REG_R0, &commandAt);
    uc_reg_read(m_uc, UC_ARM_REG_R1, &resultAt);
    uc_reg_read(m_uc, UC_ARM_REG_SP, &sp);
    std::uint32_t p[5] = {};
    if (uc_mem_read(m_uc, commandAt, p, sizeof p) != UC_ERR_OK) {
        Halt("IAP command table not readable");
        return;
    }
    // The IAP code's own RAM and stack: what the caller kept there is gone.
    const MemoryRegion& ram = m_cpu.ram.front();
    std::vector<std::uint8_t> scratch(kIapStackBytes, 0xE5);
    uc_mem_write(m_uc, ram.base + ram.size - kIapTopBytes, scratch.data(), kIapTopBytes);
    if (sp >= kIapStackBytes)
        uc_mem_write(m_uc, sp - kIapStackBytes, scratch.data(), kIapStackBytes);

    const long long startNs = MonotonicNs();
    std::uint32_t r[5] = {};
    std::size_t words = 1;  // the status, then what the command returns
    const std::uint32_t cclkKhz = static_cast<std::uint32_t>(m_syscon.CclkHz() / 1000 + 0.5);
    const auto checkClock = [&](std::uint32_t given) {
        if (given + given / 20 < cclkKhz || given > cclkKhz + cclkKhz / 20) {
            std::fprintf(stderr,
                         "plcsim: IAP given a CPU clock of %u kHz, the CPU runs at %u kHz\n", given,
                         cclkKhz);
        }
    };
    switch (p[0]) {
        case 50:
            r[0] = static_cast<std::uint32_t>(m_flash.Prepare(p[1], p[2]));
            break;
        case 51:
            checkClock(p[4]);
            r[0] = static_cast<std::uint32_t>(m_flash.Copy(p[1], p[2], p[3]));
            if (m_flash.PowerCutPending()) {
                m_stop = true;
                uc_emu_stop(m_uc);
                return;
            }
            break;
        case 52:
            checkClock(p[3]);
            r[0] = static_cast<std::uint32_t>(m_flash.Erase(p[1], p[2]));
            if (m_flash.PowerCutPending()) {
                m_stop = true;
                uc_emu_stop(m_uc);
                return;
            }
            break;
        case 53:
            r[0] = static_cast<std::uint32_t>(m_flash.BlankCheck(p[1], p[2], &r[1], &r[2]));
            words = 3;
            break;
        case 54:
            r[0] = CMD_SUCCESS;
            r[1] = m_cpu.partId;
            words = 2;
            break;
        case 55:
            r[0] = CMD_SUCCESS;
            r[1] = (static_cast<std::uint32_t>(m_cpu.bootMajor) << 8) | m_cpu.bootMinor;
            words = 2;
            break;
        case 56:
            r[0] = static_cast<std::uint32_t>(
                m_flash.Compare(p[1], p[2], p[3], !m_syscon.FlashMappedAtZero(), &r[1]));
            words = 2;
            break;
        case 58:
            if (!m_cpu.hasSerialNumber) {
                r[0] = INVALID_COMMAND;
                break;
            }
            r[0] = CMD_SUCCESS;
            for (int i = 0; i < 4; ++i) r[1 + i] = UniqueIdWord(m_options, i);
            words = 5;
            break;
        default:
            r[0] = INVALID_COMMAND;
            break;
    }
    m_uart.Busy(startNs, MonotonicNs());
    if (uc_mem_write(m_uc, resultAt, r, words * sizeof r[0]) != UC_ERR_OK)
        Halt("IAP result table not writable");
}

}  // namespace plcsim
