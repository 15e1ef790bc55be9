// A clock for tests: it shows a set date and time, and time moves only when
// the program waits (sleepMilliseconds) or when the test moves it. A loop
// that watches the clock without waiting (a timed prompt) can be let run by
// setting an advance per reading of the time.
//
// Dates are Gregorian; the day of the week is computed from the date, and
// passing midnight moves to the next day.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace vellox::platform {

class FixedClock : public Clock {
public:
    // 1 January 2000, 00:00:00.00 unless set otherwise.
    FixedClock() = default;
    FixedClock(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
               uint16_t second = 0, uint16_t hundredths = 0);

    DosDate date() override;
    DosTime time() override;
    void sleepMilliseconds(uint32_t milliseconds) override;

    void setDate(uint16_t year, uint16_t month, uint16_t day);
    void setTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t hundredths = 0);
    // Moves the clock on, across midnight(s) if need be.
    void advance(uint64_t milliseconds);
    // Every call of time() moves the clock on by this much after reading it.
    void setAdvancePerTimeRead(uint32_t milliseconds) { advancePerRead_ = milliseconds; }

    uint64_t totalSleptMilliseconds() const { return slept_; }
    unsigned sleepCalls() const { return sleepCalls_; }

    // 0 Sunday to 6 Saturday.
    static uint16_t dayOfWeek(uint16_t year, uint16_t month, uint16_t day);
    static uint16_t daysInMonth(uint16_t year, uint16_t month);

private:
    uint16_t year_ = 2000;
    uint16_t month_ = 1;
    uint16_t day_ = 1;
    uint32_t msOfDay_ = 0;  // 0 to 86,399,999
    uint32_t advancePerRead_ = 0;
    uint64_t slept_ = 0;
    unsigned sleepCalls_ = 0;
};

}  // namespace vellox::platform
