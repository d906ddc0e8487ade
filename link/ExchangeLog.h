#pragma once
// What went out on the line in a run's current phase, kept as where a
// stopped or failed run has left the PLC needs it: which kinds of step were
// sent, and the first byte each was sent with (a PLC frame's station). Its
// size is fixed: a long run, or a peer that sends without end, does not
// make it grow.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "link/StepKind.h"

class CExchangeLog {
  public:
    // `sent`: written to the port with a step of `kind`; otherwise received
    // (kept only as "something was exchanged").
    void Add(bool sent, const std::uint8_t* data, int length, StepKind kind = StepKind::kUntyped) {
        if (data == nullptr || length <= 0) return;
        m_exchanged = true;
        if (sent) m_firstBytesSent[Index(kind)].set(data[0]);
    }
    void clear() {
        m_exchanged = false;
        for (auto& bytes : m_firstBytesSent) bytes.reset();
    }
    bool empty() const { return !m_exchanged; }

    bool Sent(StepKind kind) const { return m_firstBytesSent[Index(kind)].any(); }
    bool SentStartingWith(StepKind kind, std::uint8_t first) const {
        return m_firstBytesSent[Index(kind)].test(first);
    }

  private:
    static std::size_t Index(StepKind kind) { return static_cast<std::uint8_t>(kind); }

    bool m_exchanged = false;
    // A row for every value a StepKind can hold (8 KB).
    std::array<std::bitset<256>, 256> m_firstBytesSent;
};
