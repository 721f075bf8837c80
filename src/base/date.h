// Dates as the system keeps them: LONG day numbers, day 4 being 1 January 1801
// (the count of days since 28 December 1800). Valid day numbers run from 4 to 109211
// (31 December 2099); 0 means no date, and any number outside the range is no date.
// Shown and typed through the date picture D1, "mm/dd/yy" with a blank for a leading
// zero of the month (" 1/01/89"); no date shows as "  /  /  ".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace talloway {

constexpr std::int32_t kFirstDayNumber = 4;       // 1 January 1801
constexpr std::int32_t kLastDayNumber = 109211;   // 31 December 2099

bool valid_day_number(std::int32_t day);
// Day number of a Gregorian date, 0 when the date is not valid or outside 1801-2099.
std::int32_t day_number(int year, int month, int day);
// Calendar date of a valid day number; false for no date.
bool calendar_date(std::int32_t day, int& year, int& month, int& dom);

// The D1 display text (8 characters).
std::string format_date(std::int32_t day);
// The same into out[0 .. 7] (no terminator), for callers that fill a line.
void format_date_into(std::int32_t day, char* out);
// Reads D1 text back into a day number; 0 when it is not a valid date. Two-digit
// years: 69-99 are 1969-1999, 00-68 are 2000-2068.
std::int32_t parse_date(std::string_view text);

}  // namespace talloway
