#include "bbs/Calendar.h"

namespace vellox::bbs {

namespace {

// Days before the first of each month in a common year.
constexpr int32_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

DayNumber dayNumber(uint16_t year, uint16_t month, uint16_t day) {
    int32_t y = year > 1900 ? year - 1900 : year;
    // (y - 1) / 4 truncates towards zero, so year offset 0 adds no leap day.
    int32_t n = day + (y - 1) / 4 + 365 * y;
    if (month >= 1 && month <= 12) n += daysBeforeMonth[month - 1];
    if (!(y % 4 == 0 && month >= 3)) n -= 1;
    return static_cast<DayNumber>(n);
}

void dateOfDayNumber(uint16_t& year, uint16_t& month, uint16_t& dayOrNumber) {
    int32_t dn = dayOrNumber;
    int32_t y = dn / 365;
    int32_t r = dn - 365 * y;
    if ((y - 1) / 4 > r) {
        y -= 1;
        r += 365;
    }
    int32_t d = r + 1 - (y - 1) / 4;  // day of the year, from 1
    const bool leap = y % 4 == 0;
    int m = 12;
    while (m > 1) {
        int32_t start = daysBeforeMonth[m - 1] + 1 + ((leap && m >= 3) ? 1 : 0);
        if (d >= start) break;
        --m;
    }
    int32_t before = daysBeforeMonth[m - 1] + ((leap && m >= 3) ? 1 : 0);
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    dayOrNumber = static_cast<uint16_t>(d - before);
}

std::string twoDigits(uint16_t value) {
    std::string s = std::to_string(value);
    if (value < 10) s = "0" + s;
    return s.substr(0, 2);
}

}  // namespace vellox::bbs
