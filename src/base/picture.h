// Pictures: how numbers, dates and texts are shown in fields and printed in reports,
// and how typed text is read back. One place shared by screens and reports.
//   text n    n characters, left-aligned
//   date      8 characters, the D1 display (date.h)
//   money w   w in 10..16: w-4 integer positions, a point, 2 decimals, a sign position
//             ("-" or blank); leading zeros blank, the units digit always shown; the
//             value taken to 14 significant digits, then rounded to 2 decimals, halves
//             away from zero; too large for its positions: w "*" characters
//   count 4   up to 4 digits right-aligned, leading zeros blank, no sign
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace talloway {

struct Picture {
  enum Kind : std::uint8_t { None, Text, Date, Money, Count };
  Kind kind = None;
  std::uint8_t width = 0;
};

constexpr Picture pic_text(int n) { return {Picture::Text, static_cast<std::uint8_t>(n)}; }
constexpr Picture pic_date() { return {Picture::Date, 8}; }
constexpr Picture pic_money(int w) { return {Picture::Money, static_cast<std::uint8_t>(w)}; }
constexpr Picture pic_count(int w = 4) { return {Picture::Count, static_cast<std::uint8_t>(w)}; }

std::string format_money(double value, int width);
// The same into out[0 .. width-1] (no terminator), for callers that fill a template.
void format_money_into(double value, int width, char* out);
std::string format_count(long value, int width = 4);
// The same into out[0 .. width-1] (no terminator).
void format_count_into(long value, int width, char* out);

// Rounds as a money picture does: 14 significant digits, then 2 decimals, halves
// away from zero.
double round_money(double value);

// Reads a money picture's text back; false when it holds no number.
bool parse_money(std::string_view text, double& value);
bool parse_count(std::string_view text, long& value);

}  // namespace talloway
