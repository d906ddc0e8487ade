#pragma once
// Progress messages to the views, coalesced: one passes when the whole
// percent changed, when 20 ms went by since the last one, or at 100 %. A fast
// run then posts a few hundred messages instead of one per line.
#include "platform/Clock.h"

class CProgressCoalescer {
  public:
    static constexpr std::uint32_t kIntervalMs = 20;

    // Whether a progress message with `value` (percent x 10000) goes out now.
    bool Pass(long value, const platform::LocalTime& now) {
        const long percent = value / 10000;
        const bool pass = !m_bAny || percent != m_lastPercent || value >= kFull ||
                          platform::ElapsedMs(m_last, now) >= kIntervalMs;
        if (pass) {
            m_bAny = true;
            m_lastPercent = percent;
            m_last = now;
        }
        return pass;
    }
    void Reset() { m_bAny = false; }

  private:
    static constexpr long kFull = 1000000;
    bool m_bAny = false;
    long m_lastPercent = 0;
    platform::LocalTime m_last{};
};
