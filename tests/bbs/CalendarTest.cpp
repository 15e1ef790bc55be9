/*
 * Checks the conversion between dates and day numbers, in which 1 January 1900 would be day 0, and
 * the formatting of two-digit numbers. Fixed cases pin known dates and unusual input; a loop then
 * compares each day number from 365 to 65535 with std::chrono and converts it back.
 */
#include "bbs/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vellox::bbs {
namespace {

struct DateCase {
    uint16_t year, month, day;
    DayNumber expected;
};

TEST(DayNumber, KnownDates) {
    // The cases step across the leap days of 1904 and 2000 and end at 65535, the largest 16-bit
    // value.
    const DateCase cases[] = {
        {1901, 1, 1, 365},   {1904, 3, 1, 1520},  {1904, 2, 29, 1519}, {1904, 2, 28, 1518},
        {1903, 12, 31, 1459}, {2000, 2, 29, 36583}, {2000, 3, 1, 36584}, {2079, 6, 6, 65535},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(dayNumber(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DayNumber, ShortYearIsAnOffsetFrom1900) {
    EXPECT_EQ(dayNumber(96, 3, 7), dayNumber(1996, 3, 7));
    EXPECT_EQ(dayNumber(4, 2, 29), 1519);
}

TEST(DayNumber, MonthOutsideRangeAddsNoDays) {
    // Month 0 and 13 add nothing to the count; only the day and year count.
    EXPECT_EQ(dayNumber(1901, 0, 1), dayNumber(1901, 1, 1));
    EXPECT_EQ(dayNumber(1901, 13, 1), dayNumber(1901, 1, 1));
}

TEST(DateOfDayNumber, LeapDay) {
    // day is both input and output: it brings the day number in and takes the day of the month
    // out. The year comes back as an offset from 1900.
    uint16_t year = 0, month = 0, day = 1519;
    dateOfDayNumber(year, month, day);
    EXPECT_EQ(year, 4);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 29);
}

// Over the whole supported range the two functions are inverses of each
// other and agree with the Gregorian calendar.
TEST(DateOfDayNumber, RoundTripAgreesWithGregorianCalendar) {
    using namespace std::chrono;
    const sys_days origin = sys_days{year{1900} / January / 1};
    // The counter is 32 bits wide because a uint16_t would wrap after 65535 and never end the
    // loop.
    for (uint32_t n = 365; n <= 65535; ++n) {
        uint16_t y = 0, m = 0, d = static_cast<uint16_t>(n);
        dateOfDayNumber(y, m, d);
        const year_month_day expected{origin + days{n}};
        ASSERT_EQ(1900 + y, static_cast<int>(expected.year())) << "day " << n;
        ASSERT_EQ(m, static_cast<unsigned>(expected.month())) << "day " << n;
        ASSERT_EQ(d, static_cast<unsigned>(expected.day())) << "day " << n;
        ASSERT_EQ(dayNumber(y, m, d), n) << "day " << n;
    }
}

TEST(TwoDigits, Cases) {
    EXPECT_EQ(twoDigits(0), "00");
    EXPECT_EQ(twoDigits(5), "05");
    EXPECT_EQ(twoDigits(59), "59");
    // A longer number keeps its first two digits.
    EXPECT_EQ(twoDigits(123), "12");
}

}  // namespace
}  // namespace vellox::bbs
