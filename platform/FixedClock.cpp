/*
 * Keeps a calendar date and the milliseconds since midnight, and works out everything it reports
 * from these. Sleeping and the optional step per time reading both go through advance, which alone
 * carries midnight into the date. A reading of the time can therefore change what the next call of
 * date returns.
 */
#include "platform/FixedClock.h"

namespace vellox::platform {

namespace {
constexpr uint32_t msPerDay = 86'400'000u;

bool isLeap(uint16_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

FixedClock::FixedClock(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                       uint16_t second, uint16_t hundredths) {
    setDate(year, month, day);
    setTime(hour, minute, second, hundredths);
}

uint16_t FixedClock::daysInMonth(uint16_t year, uint16_t month) {
    static constexpr uint16_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps a month outside 1 to 12 from indexing past the table.
    if (month < 1 || month > 12) return 31;
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

uint16_t FixedClock::dayOfWeek(uint16_t year, uint16_t month, uint16_t day) {
    // Sakamoto's method.
    static constexpr int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = year;
    // January and February count with the year before, so a leap day affects only the dates after
    // it. For 1 January 2000: 1999 + 499 - 19 + 4 + 0 + 1 = 2484, and 2484 % 7 = 6, a Saturday.
    if (month < 3) y -= 1;
    int m = month >= 1 && month <= 12 ? month : 1;
    return static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + day) % 7);
}

DosDate FixedClock::date() { return DosDate{year_, month_, day_, dayOfWeek(year_, month_, day_)}; }

DosTime FixedClock::time() {
    uint32_t ms = msOfDay_;
    DosTime t;
    t.hour = static_cast<uint16_t>(ms / 3'600'000u);
    t.minute = static_cast<uint16_t>(ms / 60'000u % 60);
    t.second = static_cast<uint16_t>(ms / 1000u % 60);
    t.hundredths = static_cast<uint16_t>(ms / 10u % 100);
    if (advancePerRead_ > 0) advance(advancePerRead_);
    return t;
}

void FixedClock::sleepMilliseconds(uint32_t milliseconds) {
    slept_ += milliseconds;
    ++sleepCalls_;
    advance(milliseconds);
}

void FixedClock::setDate(uint16_t year, uint16_t month, uint16_t day) {
    year_ = year;
    month_ = month;
    day_ = day;
}

void FixedClock::setTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t hundredths) {
    uint64_t ms = ((hour * 60ull + minute) * 60ull + second) * 1000ull + hundredths * 10ull;
    // Hour 24 wraps to 0 and leaves the date alone, unlike advance.
    msOfDay_ = static_cast<uint32_t>(ms % msPerDay);
}

void FixedClock::advance(uint64_t milliseconds) {
    // From 23:59:59.00, 2000 ms give 86,401,000: one day, and 1000 ms into it.
    uint64_t total = msOfDay_ + milliseconds;
    uint64_t days = total / msPerDay;
    msOfDay_ = static_cast<uint32_t>(total % msPerDay);
    // Goes day by day because the length of the month depends on the month and year reached so
    // far.
    for (uint64_t i = 0; i < days; ++i) {
        if (++day_ > daysInMonth(year_, month_)) {
            day_ = 1;
            if (++month_ > 12) {
                month_ = 1;
                ++year_;
            }
        }
    }
}

}  // namespace vellox::platform
