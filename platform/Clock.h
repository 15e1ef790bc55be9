// The system clock as DOS reports it, and a millisecond wait.
//
// Tests replace the clock with a fixed one whose time moves only when the
// program waits, so that every printed time and every retry loop is
// reproducible.
#pragma once

#include <cstdint>

namespace vellox::platform {

struct DosDate {
    uint16_t year = 0;       // four digits
    uint16_t month = 0;      // 1 to 12
    uint16_t day = 0;        // 1 to 31
    uint16_t dayOfWeek = 0;  // 0 Sunday to 6 Saturday
};

struct DosTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual DosDate date() = 0;
    virtual DosTime time() = 0;
    // Lets at least the given number of milliseconds pass.
    virtual void sleepMilliseconds(uint32_t milliseconds) = 0;

    // ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10.
    uint32_t millisecondsSinceMidnight() {
        DosTime t = time();
        return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.hundredths * 10u;
    }
};

// A uniform random source: random(n) is a whole number from 0 to n - 1
// (0 when n is 0).
class Random {
public:
    virtual ~Random() = default;
    virtual uint32_t random(uint32_t n) = 0;
};

}  // namespace vellox::platform
