#include "platform/Clock.h"

#include <cstdint>

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date. Plain calendar
// arithmetic: no time zone and no daylight saving take part, so two local
// times compare as a wall clock shows them. Months outside 1-12 carry into
// the year so any field values give a defined result.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    std::int64_t m0 = m - 1;
    y += (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    m0 = ((m0 % 12) + 12) % 12;
    const std::int64_t month = m0 + 1;
    y -= month <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t CalendarSeconds(const LocalTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + std::int64_t{t.hour} * 3600 +
           std::int64_t{t.minute} * 60 + t.second;
}

class CSystemClock : public IClock {
  public:
    LocalTime Now() const override { return LocalNow(); }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

std::uint32_t ElapsedMs(const LocalTime& from, const LocalTime& to) {
    const std::int64_t ms = std::int64_t{to.millisecond} - from.millisecond +
                            (CalendarSeconds(to) - CalendarSeconds(from)) * 1000;
    // Unsigned on purpose: a `to` before `from` wraps to a very long time.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace platform
