// Dates as the system keeps them: LONG day numbers, day 4 being 1 January 1801
// (the count of days since 28 December 1800). Valid day numbers run from 4 to 109211
// (31 December 2099); 0 means no date, and any number outside the range is no date.
// They are shown and read back through the date picture (picture.h).
#pragma once
#include <cstdint>

namespace talloway {

constexpr std::int32_t kFirstDayNumber = 4;       // 1 January 1801
constexpr std::int32_t kLastDayNumber = 109211;   // 31 December 2099

bool valid_day_number(std::int32_t day);
// Day number of a Gregorian date, 0 when the date is not valid or outside 1801-2099.
std::int32_t day_number(int year, int month, int day);
// Calendar date of a valid day number; false for no date.
bool calendar_date(std::int32_t day, int& year, int& month, int& dom);

}  // namespace talloway
