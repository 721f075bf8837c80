// Money and count pictures. A money value is first taken to 14 significant decimal
// digits (the way the value is held in its formatted form), then rounded to 2 decimals
// with halves away from zero; both steps are done on decimal digits, so 0.125 prints
// as 0.13 and 2.675 (held in binary as 2.67499999...) prints as 2.68 once taken to
// 14 digits. One routine gives both the printed text and the rounded value.
#include "files/picture.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talloway {
namespace {

// The magnitude of value rounded as a money picture does, as the decimal digits of
// its integer part (no leading zeros, "0" for none) and its two decimals. False for a
// value that is not a number.
bool money_digits(double value, bool& negative, std::string& int_part, std::string& decimals) {
  if (!std::isfinite(value)) return false;
  negative = std::signbit(value);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.13e", std::fabs(value));
  // buf: d.ddddddddddddde[+-]XX
  std::string digits;
  digits.push_back(buf[0]);
  digits.append(buf + 2, 13);
  const int exp = std::atoi(buf + 16);
  // Digit i of digits has weight 10^(exp - i); keep those down to 10^-2.
  const int keep = exp + 3;
  std::string cents;
  if (keep < 0) {
    cents = "0";
  } else if (keep >= static_cast<int>(digits.size())) {
    cents = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
  } else {
    cents = digits.substr(0, static_cast<std::size_t>(keep));
    if (digits[static_cast<std::size_t>(keep)] >= '5') {
      int i = static_cast<int>(cents.size()) - 1;
      while (i >= 0 && cents[static_cast<std::size_t>(i)] == '9') cents[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) cents.insert(cents.begin(), '1');
      else ++cents[static_cast<std::size_t>(i)];
    }
    if (cents.empty()) cents = "0";
  }
  while (cents.size() < 3) cents.insert(cents.begin(), '0');
  int_part = cents.substr(0, cents.size() - 2);
  decimals = cents.substr(cents.size() - 2);
  std::size_t nz = int_part.find_first_not_of('0');
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
  if (int_part == "0" && decimals == "00") negative = false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string format_money(double value, int width) {
  if (width < 5) width = 5;
  bool negative;
  std::string int_part, decimals;
  const std::size_t w = static_cast<std::size_t>(width);
  if (!money_digits(value, negative, int_part, decimals) || int_part.size() > w - 4)
    return std::string(w, '*');
  std::string out(w - 4 - int_part.size(), ' ');
  out += int_part;
  out += '.';
  out += decimals;
  out += negative ? '-' : ' ';
  return out;
}

double round_money(double value) {
  bool negative;
  std::string int_part, decimals;
  if (!money_digits(value, negative, int_part, decimals)) return value;
  std::string text = (negative ? "-" : "") + int_part + "." + decimals;
  return std::strtod(text.c_str(), nullptr);
}

std::string format_count(long value, int width) {
  const std::size_t w = static_cast<std::size_t>(width < 1 ? 1 : width);
  std::string digits = std::to_string(value);
  // No sign position: a negative value or one with too many digits cannot be shown.
  if (value < 0 || digits.size() > w) return std::string(w, '*');
  return std::string(w - digits.size(), ' ') + digits;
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
