// Day numbers. They count days since 28 December 1800 (day 4 is 1 January 1801); the
// conversion is the proleptic Gregorian calendar done with whole-number arithmetic, so
// every date in 1801-2099 maps to one day number and back.
#include "base/date.h"

namespace talloway {
namespace {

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

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

static_assert(days_from_civil(1801, 1, 1) - kEpoch == kFirstDayNumber);
static_assert(days_from_civil(2099, 12, 31) - kEpoch == kLastDayNumber);

}  // namespace

bool valid_day_number(std::int32_t day) {
  return day >= kFirstDayNumber && day <= kLastDayNumber;
}

std::int32_t day_number(int year, int month, int day) {
  if (year < 1801 || year > 2099 || month < 1 || month > 12) return 0;
  if (day < 1 || day > days_in_month(year, month)) return 0;
  return static_cast<std::int32_t>(
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
}

bool calendar_date(std::int32_t day, int& year, int& month, int& dom) {
  if (!valid_day_number(day)) return false;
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

}  // namespace talloway
