// The BBS's calendar: dates as day numbers counted from 1 January 1900, and
// the two-digit form of minutes and seconds.
#pragma once

#include <cstdint>
#include <string>

namespace vellox::bbs {

// A 16-bit count of days; day 0 is 1 January 1900. Every year whose offset
// from 1900 is divisible by 4 counts as a leap year, so the count agrees with
// the Gregorian calendar from 1 January 1901 (day 365) to 6 June 2079
// (day 65535). Message dates and age limits are stored in this form.
using DayNumber = uint16_t;

// The day number of a date. A year above 1900 is taken as a full year, a year
// of 1900 or less as an offset from 1900 already (96 and 1996 are the same
// year). A month outside 1..12 adds no days. The result wraps to 16 bits.
DayNumber dayNumber(uint16_t year, uint16_t month, uint16_t day);

// The inverse of dayNumber for days 365 to 65535. On entry dayOrNumber holds
// the day number; on return year is the offset from 1900, month 1..12 and
// dayOrNumber the day of the month.
void dateOfDayNumber(uint16_t& year, uint16_t& month, uint16_t& dayOrNumber);

// The decimal digits of value with a "0" in front when it is below 10, cut
// to two characters (a larger value keeps its first two digits).
std::string twoDigits(uint16_t value);

}  // namespace vellox::bbs
