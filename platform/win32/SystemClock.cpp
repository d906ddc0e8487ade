#include <windows.h>

#include "platform/Clock.h"

namespace platform {
namespace {

class CSystemClock : public IClock {
  public:
    LocalTime Now() const override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        LocalTime t;
        t.year = now.wYear;
        t.month = now.wMonth;
        t.day = now.wDay;
        t.hour = now.wHour;
        t.minute = now.wMinute;
        t.second = now.wSecond;
        t.millisecond = now.wMilliseconds;
        return t;
    }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

}  // namespace platform
