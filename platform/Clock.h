#pragma once
// Local date and time with milliseconds, behind an interface so that the
// link worker's time-outs, the 20-second pause and the hand-over freshness
// can be tested without waiting.
#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0;   // full year, e.g. 2026
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class IClock {
  public:
    virtual ~IClock() = default;
    virtual LocalTime Now() const = 0;
};

// The machine's local clock.
IClock& SystemClock();
// The machine's local time now (the system's part of SystemClock).
LocalTime LocalNow();

// Milliseconds from `from` to `to` as the product measures them:
// (to.ms - from.ms) + (whole seconds between the two calendar times) * 1000,
// taken as unsigned, so a `to` earlier than `from` is a very long time.
std::uint32_t ElapsedMs(const LocalTime& from, const LocalTime& to);

}  // namespace platform
