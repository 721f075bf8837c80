// Money and count pictures. A money value is first taken to 14 significant decimal
// digits (the way the value is held in its formatted form), then rounded to 2 decimals
// with halves away from zero; both steps are done on decimal digits, so 0.125 prints
// as 0.13 and 2.675 (held in binary as 2.67499999...) prints as 2.68 once taken to
// 14 digits. One routine gives both the printed text and the rounded value.
#include "base/picture.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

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
bool whole_cents_digits(double magnitude, MoneyDigits& out) {
  if (!(magnitude < 1e12)) return false;
  const double c = std::nearbyint(magnitude * 100);
  if (c / 100 != magnitude) return false;
  auto cents = static_cast<std::uint64_t>(c);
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

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void format_money_into(double value, int width, char* out) {
  if (width < 5) width = 5;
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

bool parse_money(std::string_view text, double& value) {
  value = 0;
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && s.back() == '-') { negative = true; s.remove_suffix(1); s = trim(s); }
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    if (negative) return false;
    negative = s.front() == '-';
    s.remove_prefix(1);
    s = trim(s);
  }
  std::string number;
  bool digit = false, point = false;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) { digit = true; number += c; }
    else if (c == '.' && !point) { point = true; number += c; }
    else return false;
  }
  if (!digit) return false;
  double v = std::strtod(number.c_str(), nullptr);
  value = negative ? -v : v;
  return true;
}

bool parse_count(std::string_view text, long& value) {
  value = 0;
  std::string_view s = trim(text);
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

}  // namespace talloway
