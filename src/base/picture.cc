// The pictures: formatting through them, the money rounding, reading text back.
// A money value is first taken to 14 significant decimal digits (the way the value is
// held in its formatted form), then rounded to 2 decimals with halves away from zero;
// both steps are done on decimal digits, so 0.125 prints as 0.13 and 2.675 (held in
// binary as 2.67499999...) prints as 2.68 once taken to 14 digits. One routine gives
// both the printed text and the rounded value. Dates are read by one reader
// (parse_date); a field's positional date text is turned into its text first.
#include "base/picture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/date.h"

namespace talloway {
namespace {

// The magnitude of value rounded as a money picture does, as decimal digits: the
// integer part without leading zeros ("0" for none) followed by the two decimals.
// False for a value that is not a number.
struct MoneyDigits {
  bool negative = false;
  int length = 0;        // digits in text, the last two being the decimals
  char text[336];        // a double has at most 309 integer digits
};

// A value that is the double nearest to a whole number of cents c (below 10^14) is
// held to 14 digits as exactly c hundredths: c/100 lies on the 14-digit grid and is
// within half a binary unit of the value, far less than half a grid step. Its digits
// are those of c, with nothing to round; false for every other value.
using picture_detail::nearest_whole;

bool whole_cents_of(double magnitude, std::uint64_t& cents) {
  if (!(magnitude < 1e12)) return false;
  const double c = nearest_whole(magnitude * 100);
  if (c / 100 != magnitude) return false;
  cents = static_cast<std::uint64_t>(c);
  return true;
}

bool whole_cents_digits(double magnitude, MoneyDigits& out) {
  std::uint64_t cents = 0;
  if (!whole_cents_of(magnitude, cents)) return false;
  char rev[20];
  int m = 0;
  do {
    rev[m++] = static_cast<char>('0' + cents % 10);
    cents /= 10;
  } while (cents != 0);
  while (m < 3) rev[m++] = '0';
  out.length = m;
  for (int i = 0; i < m; ++i) out.text[i] = rev[m - 1 - i];
  return true;
}

bool money_digits(double value, MoneyDigits& out) {
  if (!std::isfinite(value)) return false;
  out.negative = std::signbit(value);
  if (whole_cents_digits(std::fabs(value), out)) {
    if (value == 0) out.negative = false;
    return true;
  }
  // The 14 significant digits, correctly rounded from the binary value:
  // d.ddddddddddddde[+-]XX
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value),
                                 std::chars_format::scientific, 13);
  *res.ptr = '\0';
  char digits[14];
  digits[0] = buf[0];
  for (int i = 0; i < 13; ++i) digits[i + 1] = buf[i + 2];
  int exp = 0;
  std::from_chars(buf + (buf[16] == '+' ? 17 : 16), res.ptr, exp);
  // Digit i of digits has weight 10^(exp - i); keep those down to 10^-2, and round
  // the first one dropped (halves away from zero: on the magnitude, 5 rounds up).
  const int keep = exp + 3;
  char* c = out.text + 1;  // room for a carry digit in front
  int n = 0;
  if (keep > 0) {
    for (int i = 0; i < keep; ++i) c[n++] = i < 14 ? digits[i] : '0';
    if (keep < 14 && digits[keep] >= '5') {
      int i = n - 1;
      while (i >= 0 && c[i] == '9') c[i--] = '0';
      if (i < 0) {
        --c;
        c[0] = '1';
        ++n;
      } else {
        ++c[i];
      }
    }
  } else if (keep == 0 && digits[0] >= '5') {
    c[n++] = '1';
  }
  // At least one integer digit and two decimals; no leading zeros before the units.
  char tmp[340];
  int m = 0;
  for (int pad = n; pad < 3; ++pad) tmp[m++] = '0';
  for (int i = 0; i < n; ++i) tmp[m++] = c[i];
  int lead = 0;
  while (lead < m - 3 && tmp[lead] == '0') ++lead;
  out.length = m - lead;
  for (int i = 0; i < out.length; ++i) out.text[i] = tmp[lead + i];
  bool zero = true;
  for (int i = 0; i < out.length; ++i) zero = zero && out.text[i] == '0';
  if (zero) out.negative = false;
  return true;
}

// The digit positions of the date picture "mm/dd/yy".
constexpr int kDateDigits[6] = {0, 1, 3, 4, 6, 7};

// A field's date text by position, a blank standing for a zero digit; false when a
// digit position holds anything else.
bool read_date_positions(std::string_view s, std::int32_t& day) {
  if (s.size() < 8) return false;
  char text[8] = {'0', '0', '/', '0', '0', '/', '0', '0'};
  bool zero = true;
  for (int p : kDateDigits) {
    const char c = s[static_cast<std::size_t>(p)];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    text[p] = c;
    zero = zero && c == '0';
  }
  day = zero ? 0 : parse_date(std::string_view(text, 8));
  return true;
}

// Digits with at most one point, blanks ignored, a '-' anywhere makes it negative;
// nothing at all is 0.
bool read_number(std::string_view s, double& value) {
  char digits[kPictureRoom];
  std::size_t n = 0;
  bool neg = false, point = false;
  for (char c : s) {
    if (c == ' ') continue;
    if (c == '-') {
      neg = true;
    } else if (c == '.') {
      if (point) return false;
      point = true;
      if (n + 1 >= sizeof digits) return false;
      digits[n++] = c;
    } else if (c >= '0' && c <= '9') {
      if (n + 1 >= sizeof digits) return false;
      digits[n++] = c;
    } else {
      return false;
    }
  }
  digits[n] = '\0';
  if (n == 0 || (n == 1 && point)) {
    value = 0;
    return true;
  }
  value = std::strtod(digits, nullptr);
  if (neg) value = -value;
  return true;
}

}  // namespace

// ---- Formatting -----------------------------------------------------------------

namespace picture_detail {

double number_of_text(const Picture& pic, std::string_view text) {
  if (pic.kind == Picture::Date) return parse_date(text);
  double number = 0;
  return read_picture(pic, text, number) ? number : 0;
}

std::string_view format_plain(const Held& value, char* buf) {
  switch (value.kind) {
    case Held::Text: return value.text;
    case Held::Whole: {
      const auto r = std::to_chars(buf, buf + kPictureRoom, static_cast<long long>(value.number));
      return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
    }
    case Held::Real: {
      const int n = std::snprintf(buf, kPictureRoom, "%g", value.number);
      return std::string_view(buf, static_cast<std::size_t>(std::max(n, 0)));
    }
  }
  return {};
}

}  // namespace picture_detail

std::string format_picture(const Picture& pic, const Held& value) {
  char buf[kPictureRoom];
  return std::string(format_picture(pic, value, buf));
}

namespace {
// "00" to "99", two bytes a number.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline void two_digits(int v, char* out) { std::memcpy(out, &kDigitPairs[static_cast<std::size_t>(2 * v)], 2); }

// A date's text from tables made when the program is compiled: the first day of each
// year, and the month and day of each day of a year, common and leap. (A table of the
// days once formatted, written on first use, would have the formatting threads of a
// batch command fault its pages in side by side, each fault waiting for the others':
// on a virtual machine, for milliseconds at a time.)
constexpr int kFirstYear = 1801, kYears = 2099 - kFirstYear + 1;

struct DateTables {
  std::int32_t year_start[kYears + 1];  // day number of 1 January, 1801 to 2100
  // By [leap][day of the year, 0-based]: "mm/dd/" in the first six bytes (the date
  // picture's), and "MMDD" (the ISO date's month and day).
  char picture[2][366][6];
  char iso[2][366][4];
};

constexpr DateTables make_date_tables() {
  DateTables t{};
  for (int i = 0; i <= kYears; ++i)
    t.year_start[i] = static_cast<std::int32_t>(date_detail::days_from_civil(kFirstYear + i, 1, 1) - date_detail::kEpoch);
  constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int leap = 0; leap < 2; ++leap) {
    int doy = 0;
    for (int m = 1; m <= 12; ++m) {
      const int days = kMonthDays[m - 1] + (m == 2 ? leap : 0);
      for (int d = 1; d <= days; ++d, ++doy) {
        char* p = t.picture[leap][doy];
        p[0] = m >= 10 ? '1' : ' ';
        p[1] = static_cast<char>('0' + m % 10);
        p[2] = '/';
        p[3] = static_cast<char>('0' + d / 10);
        p[4] = static_cast<char>('0' + d % 10);
        p[5] = '/';
        char* q = t.iso[leap][doy];
        q[0] = static_cast<char>('0' + m / 10);
        q[1] = static_cast<char>('0' + m % 10);
        q[2] = static_cast<char>('0' + d / 10);
        q[3] = static_cast<char>('0' + d % 10);
      }
    }
  }
  return t;
}
constexpr DateTables kDates = make_date_tables();
static_assert(kDates.year_start[0] == kFirstDayNumber && kDates.year_start[kYears] == kLastDayNumber + 1);

// The year (from 1801) and the day of that year of a valid day number, and whether the
// year is a leap year.
struct YearDay {
  int year, doy, leap;
};
inline YearDay year_day(std::int32_t day) {
  // An estimate from the mean year, off by at most one either way.
  int i = static_cast<int>((static_cast<std::int64_t>(day - kFirstDayNumber) * 400) / 146097);
  if (i > kYears - 1) i = kYears - 1;
  while (kDates.year_start[i] > day) --i;
  while (kDates.year_start[i + 1] <= day) ++i;
  const std::int32_t start = kDates.year_start[i];
  return {kFirstYear + i, day - start, kDates.year_start[i + 1] - start == 366};
}

bool valid_day(std::int32_t day) { return day >= kFirstDayNumber && day <= kLastDayNumber; }
}  // namespace

void format_date_into(std::int32_t day, char* out) {
  if (!valid_day(day)) {
    const char none[8] = {' ', ' ', '/', ' ', ' ', '/', ' ', ' '};
    for (int i = 0; i < 8; ++i) out[i] = none[i];
    return;
  }
  const YearDay yd = year_day(day);
  std::memcpy(out, kDates.picture[yd.leap][yd.doy], 6);
  two_digits(yd.year % 100, out + 6);
}

std::size_t iso_date_into(std::int32_t day, char* out) {
  if (!valid_day(day)) return 0;
  const YearDay yd = year_day(day);
  two_digits(yd.year / 100, out);  // a valid day's year has four digits (1801-2099)
  two_digits(yd.year % 100, out + 2);
  const char* md = kDates.iso[yd.leap][yd.doy];
  out[4] = '-';
  std::memcpy(out + 5, md, 2);
  out[7] = '-';
  std::memcpy(out + 8, md + 2, 2);
  return 10;
}

std::string format_date(std::int32_t day) {
  std::string text(8, ' ');
  format_date_into(day, text.data());
  return text;
}

namespace {
// 10^0 .. 10^12: an amount below 10^12 (whole_cents_of takes no other) with room for n
// integer digits fits when it is below kPow10[n].
constexpr std::uint64_t kPow10[] = {1,           10,           100,           1000,     10000,
                                    100000,      1000000,      10000000,      100000000, 1000000000,
                                    10000000000, 100000000000, 1000000000000};

// An amount below 10^12, a whole number of cents, laid out at once: its digits are
// those of the count of cents (whole_cents_digits), written two at a time from the sign
// position leftwards. False, with out untouched, for every other value.
bool whole_cents_into(double value, int width, char* out) {
  std::uint64_t cents = 0;
  if (!whole_cents_of(std::fabs(value), cents)) return false;
  std::uint64_t units = cents / 100;
  const int room = width - 4;  // for the integer digits, at least one
  if (room < static_cast<int>(std::size(kPow10)) && units >= kPow10[room]) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return true;
  }
  char* at = out + width;
  *--at = value < 0 ? '-' : ' ';  // -0 and a zero amount show no sign
  at -= 2;
  two_digits(static_cast<int>(cents % 100), at);
  *--at = '.';
  for (; units >= 100; units /= 100) {
    at -= 2;
    two_digits(static_cast<int>(units % 100), at);
  }
  if (units >= 10) {
    at -= 2;
    two_digits(static_cast<int>(units), at);
  } else {
    *--at = static_cast<char>('0' + units);  // one digit at least: "0.50"
  }
  picture_detail::blanks_short(out, static_cast<std::size_t>(at - out));
  return true;
}
}  // namespace

void format_money_into(double value, int width, char* out) {
  if (width < 5) width = 5;
  if (whole_cents_into(value, width, out)) return;
  MoneyDigits d;
  const int integer_digits = money_digits(value, d) ? d.length - 2 : width;
  if (integer_digits > width - 4) {
    for (int i = 0; i < width; ++i) out[i] = '*';
    return;
  }
  int at = 0;
  for (int i = 0; i < width - 4 - integer_digits; ++i) out[at++] = ' ';
  for (int i = 0; i < integer_digits; ++i) out[at++] = d.text[i];
  out[at++] = '.';
  out[at++] = d.text[d.length - 2];
  out[at++] = d.text[d.length - 1];
  out[at] = d.negative ? '-' : ' ';
}

std::string format_money(double value, int width) {
  if (width < 5) width = 5;
  std::string out(static_cast<std::size_t>(width), ' ');
  format_money_into(value, width, out.data());
  return out;
}

double round_money(double value) {
  // A whole number of cents (below 10^12) is its own rounding; -0 becomes 0.
  const double magnitude = std::fabs(value);
  if (magnitude < 1e12) {
    const double x = magnitude * 100, cents = nearest_whole(x);
    // Away from a half cent the 14 digits cannot change the cent: they move the value
    // by at most half a unit of the 14th digit, under magnitude * 5e-12 cents, and
    // the product x is within half a binary unit of magnitude * 100. The cent is then
    // the one nearest to x, as the digits below would give. (A value that is already
    // a whole number of cents comes out as itself: cents / 100 is then that value.)
    if (0.5 - std::fabs(x - cents) > magnitude * 6e-12 + 1e-9) {
      if (cents == 0) return 0.0;
      const double v = cents / 100.0;
      return value < 0 ? -v : v;
    }
    if (cents / 100 == magnitude) return value == 0 ? 0.0 : value;
  }
  MoneyDigits d;
  if (!money_digits(value, d)) return value;
  if (d.length <= 15) {
    // Cents below 2^53 are exact in a double, so the division is rounded once, as
    // reading the decimal text would be.
    std::int64_t cents = 0;
    for (int i = 0; i < d.length; ++i) cents = cents * 10 + (d.text[i] - '0');
    const double v = static_cast<double>(cents) / 100.0;
    return d.negative ? -v : v;
  }
  std::string text;
  if (d.negative) text += '-';
  text.append(d.text, static_cast<std::size_t>(d.length - 2));
  text += '.';
  text.append(d.text + d.length - 2, 2);
  return std::strtod(text.c_str(), nullptr);
}

void format_count_into(long value, int width, char* out) {
  const int w = width < 1 ? 1 : width;
  // No sign position: a negative value or one with too many digits cannot be shown.
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  int at = w;
  do {
    if (value < 0 || at == 0) {
      for (int i = 0; i < w; ++i) out[i] = '*';
      return;
    }
    out[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (at > 0) out[--at] = ' ';
}

std::string format_count(long value, int width) {
  std::string out(static_cast<std::size_t>(width < 1 ? 1 : width), ' ');
  format_count_into(value, width, out.data());
  return out;
}

std::string iso_date(std::int32_t day) {
  char buf[10];
  return std::string(buf, iso_date_into(day, buf));
}

std::string exact_money_text(double v) {
  if (v == 0) return "0.00";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  if (r.ec == std::errc()) {  // an amount too large for the buffer takes the short form
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    if (back == v) return std::string(buf, r.ptr);
  }
  r = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
  return std::string(buf, r.ptr);
}

// ---- Money rounding -------------------------------------------------------------

void MoneyTotal::add_inexact(double amount) {
  const double v = value();
  exact_ = false;
  inexact_ = add_money(v, amount);
}

void MoneyTotal::set_other(double rounded) {
  // A value rounded to the cent below 10^11 is its count of cents over 100, exactly as
  // value() works it out again.
  const double c = rounded * 100;
  const double whole = whole_near(c);
  exact_ = std::fabs(c - whole) < 1e-6 && std::fabs(whole) < 1e13 &&
           std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<long long>(whole)) / 100) ==
               std::bit_cast<std::uint64_t>(rounded);
  cents_ = exact_ ? static_cast<long long>(whole) : 0;
  inexact_ = exact_ ? 0 : rounded;
}

// ---- Reading back ---------------------------------------------------------------

std::int32_t parse_date(std::string_view text) {
  // Three groups of digits separated by "/", blanks allowed around each group:
  // month (1-2 digits), day (1-2 digits), year (2 digits, or 4 for a full year).
  int part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int p = 0;
  bool seen_after_blank = false;  // a blank inside a group of digits ends it
  for (char c : text) {
    if (c == '/') {
      if (++p > 2) return 0;
      seen_after_blank = false;
    } else if (c == ' ') {
      if (digits[p] > 0) seen_after_blank = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (seen_after_blank || digits[p] >= 4) return 0;
      part[p] = part[p] * 10 + (c - '0');
      ++digits[p];
    } else {
      return 0;
    }
  }
  if (p != 2 || digits[0] == 0 || digits[1] == 0 || digits[2] == 0) return 0;
  if (digits[0] > 2 || digits[1] > 2) return 0;
  int year;
  if (digits[2] <= 2) {
    year = full_year(part[2]);
  } else if (digits[2] == 4) {
    year = part[2];
  } else {
    return 0;
  }
  return day_number(year, part[0], part[1]);
}

std::int32_t parse_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return 0;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  return day_number(num(0, 4), num(5, 2), num(8, 2));
}

bool read_picture(const Picture& pic, std::string_view text, double& value) {
  value = 0;
  switch (pic.kind) {
    case Picture::Text: return true;
    case Picture::Date: {
      std::int32_t day = 0;
      if (!read_date_positions(text, day)) return false;
      value = day;
      return true;
    }
    case Picture::Money:
      if (!read_number(text, value)) return false;
      value = round_money(value);
      return true;
    case Picture::Count:
      if (!read_number(text, value)) return false;
      value = std::round(value);
      return true;
    case Picture::None: return read_number(text, value);
  }
  return false;
}

}  // namespace talloway
