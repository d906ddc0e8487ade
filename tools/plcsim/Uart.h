#pragma once
// UART0 at register level for code started by Go: receive and transmit
// FIFOs of 16 bytes that fill and drain at the rate the divisor registers
// and the peripheral clock give, line status, and an overrun when the code
// does not read in time. Bytes reach the code only when the host's line
// runs at the UART's rate (within the few per cent a UART tolerates).
#include <cstdint>
#include <deque>
#include <string>

#include "Cpu.h"
#include "Options.h"
#include "SystemControl.h"

namespace plcsim {

class Line;

class Uart {
  public:
    Uart(const Options& options, Line& line, const SystemControl& clocks);

    // The divisor the boot ROM's autobaud left for a line at baud.
    void SetDivisorFor(int baud);
    double Baud() const;

    std::uint32_t Read(std::uint32_t offset, long long nowNs);
    void Write(std::uint32_t offset, std::uint32_t value, long long nowNs);

    // Bytes from the host, the first arriving at firstNs, the rest one
    // character time apart at the host's rate.
    void Arrive(const std::uint8_t* data, int n, long long firstNs, int hostBaud);
    // When something next happens on the line (a byte arrives or leaves);
    // -1: nothing pending.
    long long NextEventNs() const;
    // Hands the bytes that have left the transmit FIFO on to the line.
    void Flush(int hostBaud);
    // The CPU could not look at the UART from now until untilNs (an IAP
    // call kept it): what arrives meanwhile beyond the FIFO's 16 bytes is
    // lost. Outside such times the code is taken to poll faster than the
    // line delivers, whatever the host's scheduler does to the emulator.
    void Busy(long long fromNs, long long untilNs);
    // True after a status read that found nothing to do: the code waits.
    bool Waiting() const { return m_emptyPolls >= kPollsBeforeWait; }

    static constexpr std::uint32_t kRbrThr = 0x00;
    static constexpr std::uint32_t kIerDlm = 0x04;
    static constexpr std::uint32_t kIirFcr = 0x08;
    static constexpr std::uint32_t kLcr = 0x0C;
    static constexpr std::uint32_t kLsr = 0x14;
    static constexpr std::uint32_t kScr = 0x1C;
    static constexpr std::uint32_t kFdr = 0x28;
    static constexpr int kPollsBeforeWait = 4;

  private:
    void Advance(long long nowNs);
    void Receive(long long untilNs, bool canOverrun);
    long long CharNs() const;
    bool RatesMatch(int hostBaud) const;

    const Options& m_options;
    Line& m_line;
    const SystemControl& m_clocks;
    std::uint32_t m_dll = 1;
    std::uint32_t m_dlm = 0;
    std::uint32_t m_ier = 0;
    std::uint32_t m_lcr = 3;
    std::uint32_t m_fcr = 0;
    std::uint32_t m_scr = 0;
    std::uint32_t m_fdr = 0x10;
    bool m_overrun = false;
    bool m_framingError = false;

    struct Arriving {
        long long atNs;
        std::uint8_t byte;
    };
    std::deque<Arriving> m_arriving;
    std::deque<std::uint8_t> m_rxFifo;
    std::deque<std::uint8_t> m_txFifo;
    long long m_txNextOutNs = 0;  // when the byte in the shift register is out
    std::string m_sent;           // left the FIFO, not yet handed to the line
    int m_emptyPolls = 0;
    long m_received = 0;
    long m_transmitted = 0;
};

}  // namespace plcsim
