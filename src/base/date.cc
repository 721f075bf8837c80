// Day numbers. They count days since 28 December 1800 (day 4 is 1 January 1801); the
// conversion is the proleptic Gregorian calendar done with whole-number arithmetic, so
// every date in 1801-2099 maps to one day number and back.
#include "base/date.h"

namespace talloway {
namespace {

using date_detail::days_from_civil;
using date_detail::kEpoch;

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
  return date_detail::calendar_date_inline(day, year, month, dom);
}

}  // namespace talloway
