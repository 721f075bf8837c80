// The pictures: money and count layout, rounding and overflow, a running money total,
// formatting a held value through any picture, and reading a field's text back.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/picture.h"

namespace talloway {
namespace {

TEST(MoneyPicture, LayoutForEveryWidth) {
  struct Case { double v; int w; const char* text; };
  const Case cases[] = {
      {0, 10, "     0.00 "},
      {0.5, 10, "     0.50 "},
      {-0.5, 10, "     0.50-"},
      {1234.5, 10, "  1234.50 "},
      {999999.99, 10, "999999.99 "},
      {-999999.99, 10, "999999.99-"},
      {1000000, 10, "**********"},
      {-1000000, 10, "**********"},
      {12345678.9, 12, "12345678.90 "},
      {123456789, 12, "************"},
      {1, 13, "        1.00 "},
      {-42.1, 14, "        42.10-"},
      {1, 15, "          1.00 "},
      {123456789012.34, 16, "123456789012.34 "},
      {1e12, 16, "****************"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_money(c.v, c.w), c.text) << c.v << " w" << c.w;
}

TEST(MoneyPicture, FourteenDigitsThenHalvesAwayFromZero) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0.125, "     0.13 "},   {-0.125, "     0.13-"}, {2.675, "     2.68 "},
      {1.005, "     1.01 "},   {0.004, "     0.00 "}, {-0.004, "     0.00 "},
      {0.005, "     0.01 "},   {-0.005, "     0.01-"}, {999999.995, "**********"},
      {999999.994, "999999.99 "}, {0.1 + 0.2, "     0.30 "}, {1e-300, "     0.00 "},
  };
  for (const Case& c : cases) EXPECT_EQ(format_money(c.v, 10), c.text) << c.v;
  EXPECT_EQ(format_money(NAN, 10), "**********");
  EXPECT_EQ(format_money(INFINITY, 12), "************");
  // 14 significant digits first: 1234567890.124999 is held as 1234567890.1250, then
  // rounds up.
  EXPECT_EQ(format_money(1234567890.124999, 16), "  1234567890.13 ");
}

TEST(MoneyPicture, RoundedValueMatchesThePrintedText) {
  EXPECT_EQ(round_money(0.125), 0.13);
  EXPECT_EQ(round_money(-2.675), -2.68);
  EXPECT_EQ(round_money(0.1 + 0.2), 0.3);
  EXPECT_EQ(round_money(-0.001), 0.0);
  EXPECT_FALSE(std::signbit(round_money(-0.001)));
  EXPECT_EQ(round_money(1e20), 1e20);
  // Adding cents one at a time with rounding after every addition stays exact.
  double total = 0;
  for (int i = 0; i < 100000; ++i) total = round_money(total + 0.01);
  EXPECT_EQ(format_money(total, 12), "    1000.00 ");
  for (double v = -50; v <= 50; v += 0.037) {
    double back;
    ASSERT_TRUE(read_picture(pic_money(12), format_money(v, 12), back));
    ASSERT_EQ(back, round_money(v)) << v;
  }
}

// The rounded value is what the picture prints, read back, at every magnitude a
// 16-wide picture shows: random values, and values a few binary units either side of
// a half cent, where the 14 digits decide (1234567890.124999 is held as ...0.1250).
TEST(MoneyPicture, RoundedValueIsThePrintedTextAtEveryMagnitude) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-4, 12), unit(0, 1);
  std::vector<double> values = {1234567890.124999, 1234567890.125001, 0.005, 0.015, 99999999999.995};
  for (int i = 0; i < 40000; ++i) {
    const double v = std::pow(10, exponent(rng));
    values.push_back(v);
    const double half = (std::floor(v * 100) + 0.5) / 100;
    double near = half;
    for (int k = 0; k < 3; ++k) near = std::nextafter(near, 0.0);
    for (int k = 0; k < 7; ++k, near = std::nextafter(near, 1e300)) values.push_back(near);
    // Where the 14th digit's rounding can carry the value across the half cent.
    for (double f : {1e-12, 3e-12, 4.5e-12, 5.5e-12, 1e-11}) {
      values.push_back(half * (1 - f));
      values.push_back(half * (1 + f));
    }
    values.push_back(unit(rng) * 1000);
  }
  for (double v : values) {
    if (!(v < 1e12)) continue;
    for (double s : {v, -v}) {
      double back;
      ASSERT_TRUE(read_picture(pic_money(16), format_money(s, 16), back)) << s;
      ASSERT_EQ(back, round_money(s)) << std::setprecision(17) << s;
    }
  }
}

TEST(MoneyPicture, WholeCentsPrintAsTheirDigitsAtEveryMagnitude) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Cents from 0 to 10^(1..13), both signs.
    long long limit = 1;
    for (int d = 0, n = 1 + i % 13; d < n; ++d) limit *= 10;
    long long cents = static_cast<long long>(rng() % static_cast<unsigned long long>(limit));
    const bool negative = (i & 1) && cents != 0;
    const double v = (negative ? -1.0 : 1.0) * static_cast<double>(cents) / 100.0;
    std::string digits = std::to_string(cents / 100);
    char dec[3] = {static_cast<char>('0' + cents % 100 / 10), static_cast<char>('0' + cents % 10), 0};
    std::string expect = digits + "." + dec + (negative ? "-" : " ");
    expect.insert(0, 16 - expect.size(), ' ');
    ASSERT_EQ(format_money(v, 16), expect) << cents;
    ASSERT_EQ(round_money(v), v) << cents;
  }
}

// The printed text of any value against the C library's correctly rounded
// 14-digit form, rounded by hand to cents: whole cents, their neighbours a few
// binary units away (which must not be mistaken for whole cents), halves of a
// cent, and values of every magnitude.
std::string money_by_printf(double v, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13e", std::fabs(v));
  std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 13);
  const int exp = std::atoi(buf + 16);
  std::string kept;  // digits down to hundredths
  for (int i = 0; i < exp + 3; ++i) kept += i < 14 ? digits[static_cast<std::size_t>(i)] : '0';
  const int first_dropped = exp + 3;
  bool up = first_dropped >= 0 && first_dropped < 14 && digits[static_cast<std::size_t>(first_dropped)] >= '5';
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) kept = "1" + kept; else ++kept[static_cast<std::size_t>(i)];
  }
  if (kept.size() < 3) kept = std::string(3 - kept.size(), '0') + kept;
  const std::size_t lead = std::min(kept.find_first_not_of('0'), kept.size() - 3);
  kept = kept.substr(lead);
  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  std::string text = kept.substr(0, kept.size() - 2) + "." + kept.substr(kept.size() - 2) +
                     (std::signbit(v) && !zero ? "-" : " ");
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

TEST(MoneyPicture, AgreesWithTheLibrarysFourteenDigitForm) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 40000; ++i) {
    double v;
    if (i % 4 == 3) {
      v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 80);
    } else {
      long long limit = 1;
      for (int d = 0, n = 1 + i % 15; d < n; ++d) limit *= 10;
      v = static_cast<double>(rng() % static_cast<unsigned long long>(limit)) / 100.0;
      if (i % 4 == 1) v += 0.005;
      for (int k = static_cast<int>(rng() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
        v = std::nextafter(v, k > 0 ? INFINITY : 0.0);
    }
    if (i & 1) v = -v;
    // Every width from the narrowest up, so that each one's first amount too wide is met.
    const int width = 5 + i % 12;
    ASSERT_EQ(format_money(v, width), money_by_printf(v, width)) << std::hexfloat << v << " w" << width;
  }
}

// A field's number text: blanks ignored, a "-" anywhere negative, nothing at all 0;
// money then to the cent, a count to a whole number.
// The export's money text reads back as the very value held, at every magnitude a
// record can hold (an import accepts any finite amount).
TEST(MoneyPicture, ExportTextReadsBackExactly) {
  for (double v : {0.0, 0.01, -0.07, 12.5, 1234567.89, 0.1 + 0.2, 1e15 + 0.5, 1e61, -3.5e120,
                   1.7976931348623157e308, 4.9e-324}) {
    const std::string text = exact_money_text(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(exact_money_text(1234567.89), "1234567.89");
}

TEST(NumberPictures, ReadingAFieldsTextBack) {
  struct Case { Picture pic; const char* text; bool ok; double v; };
  const Case cases[] = {
      {pic_money(10), "   12.50 ", true, 12.5}, {pic_money(10), "   12.50-", true, -12.5},
      {pic_money(10), "-3", true, -3},          {pic_money(10), "3.", true, 3},
      {pic_money(10), ".75", true, 0.75},       {pic_money(10), "  0.00 ", true, 0},
      {pic_money(10), "", true, 0},             {pic_money(10), "      ", true, 0},
      {pic_money(10), ".", true, 0},            {pic_money(10), "1 2.3 4", true, 12.34},
      {pic_money(10), "--1", true, -1},         {pic_money(10), "0.125", true, 0.13},
      {pic_money(10), "2.675", true, 2.68},     {pic_money(10), "**********", false, 0},
      {pic_money(10), "1.2.3", false, 0},       {pic_money(10), "12a", false, 0},
      {pic_count(4), "  42", true, 42},         {pic_count(4), "4 2", true, 42},
      {pic_count(4), "    ", true, 0},          {pic_count(4), "1.5", true, 2},
      {pic_count(4), "****", false, 0},         {Picture{}, " 2.25", true, 2.25},
      {pic_text(5), "abc", true, 0},
  };
  for (const Case& c : cases) {
    double v = 99;
    EXPECT_EQ(read_picture(c.pic, c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
}

// The running total gives what rounding after every addition gives, through whole
// cents, amounts that are not, negative amounts and totals past the exact range, and
// after being set again to a value of any kind.
TEST(MoneyPicture, RunningTotalIsRoundingAfterEveryAddition) {
  const double starts[] = {0, 12.34, -0.005, 0.125, 1.0 / 3, -7.125, 99999999999.99, 1e11 + 0.5, 2e14 + 0.37, -0.0};
  std::mt19937_64 rng(5);
  for (int run = 0; run < 200; ++run) {
    MoneyTotal total;
    double expect = 0;
    for (int i = 0; i < 500; ++i) {
      if (run % 4 == 0 && (i == 0 || rng() % 100 == 0)) {
        const double start = starts[rng() % std::size(starts)];
        total.set(start);
        expect = round_money(start);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(total.value()), std::bit_cast<std::uint64_t>(expect))
            << "run " << run << " set " << start;
      }
      double amount = static_cast<double>(static_cast<long long>(rng() % 2000001) - 1000000) / 100;
      if (run % 5 == 1 && i == 250) amount = 0.005;               // half a cent
      if (run % 5 == 2 && rng() % 50 == 0) amount = 1.0 / 3;      // never whole cents
      if (run % 5 == 3 && i == 0) amount = 9.99e10;               // near the exact limit
      total.add(amount);
      expect = add_money(expect, amount);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(total.value()), std::bit_cast<std::uint64_t>(expect))
          << "run " << run << " step " << i;
    }
  }
}

TEST(CountPicture, LayoutAndReadingBack) {
  EXPECT_EQ(format_count(0), "   0");
  EXPECT_EQ(format_count(7), "   7");
  EXPECT_EQ(format_count(9999), "9999");
  EXPECT_EQ(format_count(10000), "****");
  EXPECT_EQ(format_count(-1), "****");
  for (long x : {0L, 5L, 42L, 999L, 1000L, 65535L, 123456L, 2147483647L, -7L}) {
    for (int w = 1; w <= 11; ++w) {
      const std::string digits = std::to_string(x);
      const std::string expect = x < 0 || static_cast<int>(digits.size()) > w
                                     ? std::string(static_cast<std::size_t>(w), '*')
                                     : std::string(static_cast<std::size_t>(w) - digits.size(), ' ') + digits;
      EXPECT_EQ(format_count(x, w), expect) << x << " w" << w;
    }
  }
}

// One formatter for every held value and picture: texts cut or filled to the
// picture, a date held as its text shows as the date it reads as, numbers through
// the date, money and count pictures, and the field's "no picture" forms.
TEST(Formatting, EveryHeldValueThroughEveryPicture) {
  struct Case { Picture pic; Held value; const char* text; };
  const Case cases[] = {
      {pic_text(5), held_text("ABCDEFG"), "ABCDE"},
      {pic_text(5), held_text("AB"), "AB   "},
      {pic_text(3), held_whole(7), "   "},
      {pic_date(), held_whole(0), "  /  /  "},
      {pic_date(), held_text("1/1/89  "), " 1/01/89"},
      {pic_date(), held_text("ab/cd/ef"), "  /  /  "},
      {pic_money(10), held_real(-1234.5), "  1234.50-"},
      {pic_money(10), held_text("  12.345"), "    12.35 "},
      {pic_count(4), held_whole(365), " 365"},
      {pic_count(4), held_whole(-1), "****"},
      {Picture{}, held_text("as is "), "as is "},
      {Picture{}, held_whole(-42), "-42"},
      {Picture{}, held_real(2.5), "2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_picture(c.pic, c.value), c.text) << c.text;
  // A date stored as a number; a text the width of its picture comes back in place.
  EXPECT_EQ(format_picture(pic_date(), held_whole(4)), " 1/01/01");
  const std::string_view stored = "EXACT";
  char buf[kPictureRoom];
  EXPECT_EQ(format_picture(pic_text(5), held_text(stored), buf).data(), stored.data());
  // The stored forms are read from their bytes wherever they lie.
  unsigned char bytes[9] = {0};
  const double cost = 19.99;
  std::memcpy(bytes + 1, &cost, sizeof cost);
  EXPECT_EQ(format_picture(pic_money(10), held_at(Stored::Real, bytes + 1, 8)), "    19.99 ");
  const std::int16_t days = 90;
  std::memcpy(bytes + 1, &days, sizeof days);
  EXPECT_EQ(format_picture(pic_count(4), held_at(Stored::Short, bytes + 1, 2)), "  90");
}

}  // namespace
}  // namespace talloway

// The short copier's branches each cover a range of sizes with two fixed moves: every
// size up to past the last branch, at every offset of a word, copies exactly the bytes
// asked for and touches nothing around them.
TEST(ShortCopy, EverySizeCopiesExactlyItsBytes) {
  std::vector<char> from(200), to(220);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('A' + i % 50);
  for (std::size_t n = 0; n <= 160; ++n) {
    for (std::size_t at = 0; at < 8; ++at) {
      std::fill(to.begin(), to.end(), '~');
      talloway::bytes::copy_short(to.data() + 8 + at, from.data() + at, n);
      for (std::size_t i = 0; i < to.size(); ++i) {
        const bool inside = i >= 8 + at && i < 8 + at + n;
        ASSERT_EQ(to[i], inside ? from[i - 8] : '~') << "size " << n << ", offset " << at << ", byte " << i;
      }
    }
  }
}
