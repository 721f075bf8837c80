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

// The calendar arithmetic, in the header for the date picture, which shows every date
// of every table and report; everything else calls the functions below.
namespace date_detail {
// Days from 1 March of year 0 style epoch (civil calendar), as in the well-known
// days-from-civil algorithm; only differences between results matter here.
constexpr long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe);
}

constexpr long kEpoch = days_from_civil(1800, 12, 28);  // day number 0

inline bool calendar_date_inline(std::int32_t day, int& year, int& month, int& dom) {
  if (day < kFirstDayNumber || day > kLastDayNumber) return false;
  // civil-from-days
  long z = day + kEpoch;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  dom = static_cast<int>(d);
  return true;
}
}  // namespace date_detail
// Day number of a Gregorian date, 0 when the date is not valid or outside 1801-2099.
std::int32_t day_number(int year, int month, int day);
// Calendar date of a valid day number; false for no date.
bool calendar_date(std::int32_t day, int& year, int& month, int& dom);

}  // namespace talloway
