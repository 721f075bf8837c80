// Pictures: how values are shown in fields, tables and report bands and printed by
// the batch commands, and how typed or stored text is read back. The one place that
// formats a value and the one that reads it: one two-digit-year rule, one money
// rounding, one date reader.
//   text n    n characters, left-aligned
//   date      8 characters "mm/dd/yy" with a blank for a leading zero of the month
//             (" 1/01/89"); no date shows as "  /  /  ". Two-digit years 69-99 are
//             1969-1999, 00-68 are 2000-2068.
//   money w   w in 10..16: w-4 integer positions, a point, 2 decimals, a sign position
//             ("-" or blank); leading zeros blank, the units digit always shown; the
//             value taken to 14 significant digits, then rounded to 2 decimals, halves
//             away from zero; too large for its positions: w "*" characters
//   count 4   up to 4 digits right-aligned, leading zeros blank, no sign
//   none      (fields only) the value as it is: a text whole, a whole number in
//             decimal, a REAL in its shortest "%g" form
#pragma once
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/bytes.h"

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

// ---- Formatting -----------------------------------------------------------------

// A value as it is held, to be shown through a picture: a text (code page 437 bytes,
// as stored) or a number, whole or REAL.
struct Held {
  enum Kind : std::uint8_t { Text, Whole, Real };
  Kind kind = Text;
  std::string_view text{};
  double number = 0;
};
constexpr Held held_text(std::string_view t) { return {Held::Text, t, 0}; }
constexpr Held held_whole(double n) { return {Held::Whole, {}, n}; }
constexpr Held held_real(double n) { return {Held::Real, {}, n}; }

// How a value is stored in a record or a variable, for reading it from its bytes.
enum class Stored : std::uint8_t { Text, Byte, Short, Long, Real };
// How a C++ field of type T is stored (anything but a number is a text of bytes).
template <class T>
constexpr Stored stored_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return Stored::Byte;
  else if constexpr (std::is_same_v<T, std::int16_t>) return Stored::Short;
  else if constexpr (std::is_same_v<T, std::int32_t>) return Stored::Long;
  else if constexpr (std::is_same_v<T, double>) return Stored::Real;
  else {
    static_assert(!std::is_arithmetic_v<T>, "a number type without a stored form");
    return Stored::Text;
  }
}
// The value stored at p (size bytes for a text; any alignment).
inline Held held_at(Stored type, const void* p, std::size_t size) {
  auto number = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case Stored::Text: return held_text(std::string_view(static_cast<const char*>(p), size));
    case Stored::Byte: return held_whole(number(std::uint8_t{}));
    case Stored::Short: return held_whole(number(std::int16_t{}));
    case Stored::Long: return held_whole(number(std::int32_t{}));
    case Stored::Real: return held_real(number(0.0));
  }
  return held_text({});
}

namespace picture_detail {
// The whole number nearest to x (0 <= x < 2^52), halves to even as nearbyint in the
// default rounding mode: adding 2^52 leaves no fraction bits, and the addition rounds.
inline double nearest_whole(double x) {
  constexpr double kNoFraction = 4503599627370496.0;  // 2^52
  return (x + kNoFraction) - kNoFraction;
}

// n blanks at out, the same way.
inline void blanks_short(char* out, std::size_t n) {
  constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (n <= 32 && n >= 4) {
    bytes::copy_short(out, kBlanks, n <= 16 ? n : 16);
    if (n > 16) bytes::copy_short(out + n - 16, kBlanks, 16);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = ' ';
  } else {
    std::memset(out, ' ', n);
  }
}
}  // namespace picture_detail

// Enough room for what any picture shows.
constexpr std::size_t kPictureRoom = 320;

// The value through the picture, written into buf (kPictureRoom bytes) and returned;
// a text already as wide as a text picture is returned in place. A text through a
// date or number picture shows the value it reads as (below); a number through a
// text picture shows blanks.
// (The first is defined inline below.)
std::string format_picture(const Picture& pic, const Held& value);

// The pictures one by one, for callers that lay out a line themselves.
std::string format_date(std::int32_t day);
// The same into out[0 .. 7] (no terminator).
void format_date_into(std::int32_t day, char* out);
std::string format_money(double value, int width);
// The same into out[0 .. width-1] (no terminator).
void format_money_into(double value, int width, char* out);
std::string format_count(long value, int width = 4);
// The same into out[0 .. width-1] (no terminator).
void format_count_into(long value, int width, char* out);

namespace picture_detail {
// The number a text held shows through a date or number picture.
double number_of_text(const Picture& pic, std::string_view text);
// A value without a picture.
std::string_view format_plain(const Held& value, char* buf);
}  // namespace picture_detail

// Inline, so that a caller's value and picture fold into the one formatter it needs.
inline std::string_view format_picture(const Picture& pic, const Held& value, char* buf) {
  const std::size_t width = pic.width;
  if (pic.kind == Picture::Text) {
    if (value.kind != Held::Text) {
      std::memset(buf, ' ', width);
      return std::string_view(buf, width);
    }
    if (value.text.size() >= width) return value.text.substr(0, width);
    value.text.copy(buf, value.text.size());
    std::memset(buf + value.text.size(), ' ', width - value.text.size());
    return std::string_view(buf, width);
  }
  if (pic.kind == Picture::None) return picture_detail::format_plain(value, buf);
  const double number =
      value.kind == Held::Text ? picture_detail::number_of_text(pic, value.text) : value.number;
  switch (pic.kind) {
    case Picture::Date:
      format_date_into(static_cast<std::int32_t>(number), buf);
      return std::string_view(buf, 8);
    case Picture::Money: {
      const int w = pic.width < 5 ? 5 : pic.width;
      format_money_into(number, w, buf);
      return std::string_view(buf, static_cast<std::size_t>(w));
    }
    case Picture::Count: {
      const int w = pic.width < 1 ? 1 : pic.width;
      format_count_into(static_cast<long>(number), w, buf);
      return std::string_view(buf, static_cast<std::size_t>(w));
    }
    default: return {};
  }
}

// The value through the picture laid straight into out, which has room bytes (a
// field's place in a line): what format_picture shows, cut to room. Returns the
// bytes laid. The usual case, a picture that fits, is formatted in place without a
// copy; for the report bands, which lay millions of fields.
inline std::size_t format_picture_into(const Picture& pic, const Held& value, char* out,
                                       std::size_t room) {
  std::size_t width = pic.width;
  switch (pic.kind) {
    case Picture::Text:
      if (width > room) break;
      if (value.kind != Held::Text) {
        std::memset(out, ' ', width);
      } else {
        const std::size_t n = value.text.size() < width ? value.text.size() : width;
        bytes::copy_short(out, value.text.data(), n);
        picture_detail::blanks_short(out + n, width - n);
      }
      return width;
    case Picture::Date:
      if (room < 8 || value.kind == Held::Text) break;
      format_date_into(static_cast<std::int32_t>(value.number), out);
      return 8;
    case Picture::Money:
      if (width < 5) width = 5;
      if (width > room || value.kind == Held::Text) break;
      format_money_into(value.number, static_cast<int>(width), out);
      return width;
    case Picture::Count:
      if (width < 1) width = 1;
      if (width > room || value.kind == Held::Text) break;
      format_count_into(static_cast<long>(value.number), static_cast<int>(width), out);
      return width;
    case Picture::None: break;
  }
  char buf[kPictureRoom];
  const std::string_view shown = format_picture(pic, value, buf);
  const std::size_t n = shown.size() < room ? shown.size() : room;
  if (n != 0) std::memcpy(out, shown.data(), n);
  return n;
}

// The forms of a value in exchanged data (CSV, settings, options), where nothing may
// be lost: a date as YYYY-MM-DD ("" for no date); money with two decimals ("12.50"),
// or, for a value that two decimals would not give back exactly (a running sum such
// as 0.1 + 0.2), with all the digits it needs.
std::string iso_date(std::int32_t day);
// The same into out[0 .. 9]; returns 10, or 0 for no date (nothing written).
std::size_t iso_date_into(std::int32_t day, char* out);
std::string exact_money_text(double value);

// ---- Money rounding -------------------------------------------------------------

// Rounds as a money picture does: 14 significant digits, then 2 decimals, halves
// away from zero. What a money field, a money band variable and a total hold.
double round_money(double value);
// A money total after one more amount: rounded after the addition, as a total held in
// its printed form is.
inline double add_money(double total, double amount) { return round_money(total + amount); }

// A running money total that gives exactly what add_money after every addition gives,
// but adds amounts in whole cents (the usual case) as a count of cents: no rounding
// after each addition, so one addition does not wait for the one before.
class MoneyTotal {
 public:
  void add(double amount) {
    const double c = amount * 100;
    const double whole = whole_near(c);
    if (exact_ && std::fabs(c - whole) < 1e-6 && std::fabs(whole) < 1e15 &&
        std::fabs(static_cast<double>(cents_) + whole) < 1e13) {
      cents_ += static_cast<long long>(whole);
      return;
    }
    add_inexact(amount);
  }
  // Starts again from value, as a total set to it holds it: rounded to the cent.
  void set(double value) { set_rounded(round_money(value)); }
  // The same for a value round_money gave (0, where a report starts a total, inline).
  void set_rounded(double rounded) {
    if (std::bit_cast<std::uint64_t>(rounded) == 0) {
      exact_ = true;
      cents_ = 0;
      inexact_ = 0;
      return;
    }
    set_other(rounded);
  }
  double value() const { return exact_ ? static_cast<double>(cents_) / 100 : inexact_; }

 private:
  // The whole number nearest to c, halves to even, as nearbyint gives it wherever the
  // result can pass the test in add (below 2^52 in magnitude; above, c is whole and
  // the result stays above 1e15 too).
  static double whole_near(double c) {
    const double w = picture_detail::nearest_whole(std::fabs(c));
    return c < 0 ? -w : w;
  }
  void add_inexact(double amount);
  void set_other(double rounded);

  bool exact_ = true;
  long long cents_ = 0;
  double inexact_ = 0;
};

// ---- Reading back ---------------------------------------------------------------

// The full year of a two-digit year: 69-99 are 1969-1999, 00-68 are 2000-2068.
constexpr int full_year(int two_digits) {
  return two_digits >= 69 ? 1900 + two_digits : 2000 + two_digits;
}

// Reads date text into a day number; 0 when it is not a valid date. Three groups of
// digits separated by "/", blanks allowed around each group: month and day of one or
// two digits, the year of two digits (full_year) or four.
std::int32_t parse_date(std::string_view text);

// Reads "YYYY-MM-DD" exactly, a valid date in 1801-2099; 0 otherwise.
std::int32_t parse_iso_date(std::string_view text);

// Reads the text a field shows through pic back into a value, as completing the field
// does; false when the text cannot be read.
//   date      by position ("mm/dd/yy"), a blank standing for a zero digit; all zero
//             is no date (0), and so is a date that does not exist
//   numbers   digits with at most one point, blanks ignored, a "-" anywhere makes it
//             negative, nothing at all is 0; money is then rounded to the cent
//             (round_money), a count to a whole number
//   text      nothing to read: true, value 0
bool read_picture(const Picture& pic, std::string_view text, double& value);

}  // namespace talloway
