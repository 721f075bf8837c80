// Day numbers and their texts (the date picture's and the ISO date) against
// std::chrono's calendar over every valid day, the D1 display and reading it back,
// and the clock's fixed-today setting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/date.h"
#include "base/picture.h"

namespace talloway {
namespace {

using namespace std::chrono;

// Each day is checked in both directions: day_number must give chrono's count, and calendar_date
// must turn that count back into the same year, month and day.
TEST(DayNumbers, AgreeWithChronoOverTheWholeRange) {
  // Day 0 is 28 December 1800, so 29, 30 and 31 December are 1, 2 and 3, and 1 January 1801, the
  // first valid day, is 4.
  const sys_days epoch = sys_days{year{1800} / December / 28};
  int checked = 0;
  for (sys_days d = sys_days{year{1801} / January / 1}; d <= sys_days{year{2099} / December / 31};
       d += days{1}) {
    const year_month_day ymd{d};
    const int expect = static_cast<int>((d - epoch).count());
    const int y = static_cast<int>(ymd.year()), m = static_cast<int>(unsigned(ymd.month())),
              dd = static_cast<int>(unsigned(ymd.day()));
    ASSERT_EQ(day_number(y, m, dd), expect) << y << "-" << m << "-" << dd;
    int yy, mm, md;
    ASSERT_TRUE(calendar_date(expect, yy, mm, md));
    ASSERT_EQ(yy, y);
    ASSERT_EQ(mm, m);
    ASSERT_EQ(md, dd);
    // Both texts of the day, as the calendar gives them.
    char picture[32], iso[32], text[11] = {};
    // Only the month is blank-padded; the day and the two-digit year keep their zeros, so 4 July
    // 1905 gives " 7/04/05".
    std::snprintf(picture, sizeof picture, "%2d/%02d/%02d", m, dd, y % 100);
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", y, m, dd);
    ASSERT_EQ(format_date(expect), picture);
    // The ten characters fill all but the last of the eleven zeroed bytes, so the text compared
    // next is terminated even if the call writes no terminator.
    ASSERT_EQ(iso_date_into(expect, text), 10u);
    ASSERT_STREQ(text, iso);
    ++checked;
  }
  // Both ends count, hence the + 1: days 4 to 109211 are 109208 days.
  EXPECT_EQ(checked, kLastDayNumber - kFirstDayNumber + 1);
}

// An impossible date and a real one outside 1801-2099 both give 0, which cannot be mistaken for a
// day because valid numbers start at 4.
TEST(DayNumbers, FixedPointsAndInvalidDates) {
  EXPECT_EQ(day_number(1801, 1, 1), 4);
  EXPECT_EQ(day_number(2099, 12, 31), 109211);
  EXPECT_EQ(day_number(1979, 12, 31), 65381);  // LOWDATE
  EXPECT_EQ(day_number(1900, 2, 29), 0);       // 1900 is not a leap year
  EXPECT_NE(day_number(2000, 2, 29), 0);       // 2000 is
  EXPECT_EQ(day_number(1800, 12, 31), 0);
  EXPECT_EQ(day_number(2100, 1, 1), 0);
  EXPECT_EQ(day_number(2026, 13, 1), 0);
  EXPECT_EQ(day_number(2026, 4, 31), 0);
  EXPECT_EQ(day_number(2026, 0, 1), 0);
  int y, m, d;
  // 3 and 109212 lie just outside the two ends of the valid range.
  for (std::int32_t bad : {0, 3, -1, 109212, 2000000000}) {
    EXPECT_FALSE(valid_day_number(bad));
    EXPECT_FALSE(calendar_date(bad, y, m, d));
  }
}

// The century is lost in this text: day 4, in 1801, shows the year as 01, just as a day in 2001
// would. Numbers outside the range show blanks between the slashes, at the same width of eight.
TEST(DateDisplay, MonthBlankPaddedDayAndYearTwoDigits) {
  EXPECT_EQ(format_date(day_number(1989, 1, 1)), " 1/01/89");
  EXPECT_EQ(format_date(day_number(2026, 12, 20)), "12/20/26");
  EXPECT_EQ(format_date(day_number(1905, 7, 4)), " 7/04/05");
  EXPECT_EQ(format_date(4), " 1/01/01");
  EXPECT_EQ(format_date(0), "  /  /  ");
  EXPECT_EQ(format_date(109212), "  /  /  ");
  EXPECT_EQ(format_date(-5), "  /  /  ");
}

// Two-digit years 69 to 99 fall in the 1900s and 00 to 68 in the 2000s, so 12/31/68 is in 2068 and
// 1/01/69 in 1969. A four-digit year is taken as written.
TEST(DateReading, TwoDigitYearsFollowThePosixRule) {
  struct Case { const char* text; int y, m, d; };
  const Case cases[] = {
      {"12/20/26", 2026, 12, 20}, {" 1/01/79", 1979, 1, 1}, {"01/01/79", 1979, 1, 1},
      {"12/31/68", 2068, 12, 31}, {" 1/01/69", 1969, 1, 1}, {" 1/01/00", 2000, 1, 1},
      {" 2/29/00", 2000, 2, 29},  {"12/31/99", 1999, 12, 31}, {"1/1/89", 1989, 1, 1},
      {" 3/ 5/27", 2027, 3, 5},   {"1/1/2099", 2099, 1, 1},   {"1/1/1801", 1801, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_date(c.text), day_number(c.y, c.m, c.d)) << c.text;
  // What the display shows reads back as the same day, for every day from 1969 to 2068.
  for (std::int32_t d = day_number(1969, 1, 1); d <= day_number(2068, 12, 31); ++d)
    ASSERT_EQ(parse_date(format_date(d)), d) << format_date(d);
}

// The result 0 stands for a blank date and for a wrong one alike. A blank between two digits, as
// in "1 2/20/26", is refused here.
TEST(DateReading, NoDateOrNotADate) {
  for (const char* text : {"  /  /  ", "        ", "", "13/01/26", " 0/10/26", " 2/29/01",
                           " 2/30/00", "1/1/2100", "1/1/1800", "12/20", "12/20/26/1",
                           "ab/cd/ef", "1 2/20/26", "12/20/262", "123/1/26", "-1/01/26"})
    EXPECT_EQ(parse_date(text), 0) << '"' << text << '"';
}

// A field's date text is read by position, a blank standing for a zero digit, with
// the same two-digit-year rule as every other date text.
TEST(DateReading, AFieldsTextByPosition) {
  struct Case { const char* text; bool ok; std::int32_t day; };
  // A false ok means the text cannot be read by position: a letter, or only seven characters. A
  // readable text that names no real day, such as 13/45/89, succeeds with day 0. In "1 /01/89" the
  // blank counts as zero, which makes the month 10.
  const Case cases[] = {
      {" 1/01/89", true, day_number(1989, 1, 1)},  {"1 /01/89", true, day_number(1989, 10, 1)},
      {"12/31/68", true, day_number(2068, 12, 31)}, {" 1/ 1/69", true, day_number(1969, 1, 1)},
      {" 2/ 9/ 5", true, day_number(2005, 2, 9)},   {"  /  /  ", true, 0},
      {"00/00/00", true, 0},                        {"13/45/89", true, 0},
      {" 2/29/01", true, 0},                        {"ab/01/89", false, 0},
      {" 1/01/8", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a successful read that left the value untouched would show up.
    double v = -1;
    EXPECT_EQ(read_picture(pic_date(), c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.day) << c.text;
    }
  }
  // Within these hundred years each two-digit year has a single meaning, so the round trip is
  // exact; outside them it would land in another century.
  for (std::int32_t d = day_number(1969, 1, 1); d <= day_number(2068, 12, 31); ++d) {
    double v = 0;
    ASSERT_TRUE(read_picture(pic_date(), format_date(d), v));
    ASSERT_EQ(v, d) << format_date(d);
  }
}

// The data form YYYY-MM-DD gives back every day of 1801-2099, and nothing else reads.
TEST(DateReading, TheDataFormGivesBackEveryDay) {
  EXPECT_EQ(iso_date(day_number(1989, 1, 5)), "1989-01-05");
  EXPECT_EQ(iso_date(0), "");
  for (std::int32_t d = kFirstDayNumber; d <= kLastDayNumber; ++d)
    ASSERT_EQ(parse_iso_date(iso_date(d)), d) << iso_date(d);
  // Real days just outside the range are refused too, as are a missing leading zero, other
  // separators and blanks at either end.
  for (const char* text : {"1800-12-31", "2100-01-01", "1990-02-29", "1990-13-01", "1990-1-01",
                           "1990/01/01", " 1990-01-01", "1990-01-01 ", "199a-01-01", ""})
    EXPECT_EQ(parse_iso_date(text), 0) << '"' << text << '"';
}

TEST(Clock, SetTodayFixesTodayAndTheDateOfNow) {
  set_today(day_number(2026, 12, 20));
  EXPECT_EQ(today(), day_number(2026, 12, 20));
  std::tm tm = local_now();
  // tm_year counts from 1900, while tm_mon and tm_yday count from 0: 20 December 2026 is the 354th
  // day of its year, hence 353.
  EXPECT_EQ(tm.tm_year, 126);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 20);
  EXPECT_EQ(tm.tm_wday, 0);  // a Sunday
  EXPECT_EQ(tm.tm_yday, 353);
  // Without a fixed day, today() follows the system clock again. The checks above are EXPECTs,
  // which carry on after a failure, so this reset is still reached.
  set_today(std::nullopt);
  const auto now = floor<days>(system_clock::now());
  const std::int32_t sys = static_cast<std::int32_t>(
      (now - sys_days{year{1800} / December / 28}).count());
  // Local and UTC dates differ by at most a day.
  EXPECT_LE(std::abs(today() - sys), 1);
}

TEST(Clock, TodaySettingIsReadOrRefused) {
  std::string message;
  setenv("TALLOWAY_TODAY", "1999-12-31", 1);
  EXPECT_TRUE(load_today_setting(message));
  EXPECT_EQ(today(), day_number(1999, 12, 31));
  // 1999 is not a leap year, so the last text is well formed but names no day.
  for (const char* bad : {"1999-13-01", "12/31/99", "1999-2-3", "2100-01-01", "1999-02-29x",
                          "1999-02-29"}) {
    // The day fixed by the previous setting is dropped first, so each refusal starts from the same
    // state.
    set_today(std::nullopt);
    setenv("TALLOWAY_TODAY", bad, 1);
    EXPECT_FALSE(load_today_setting(message)) << bad;
    EXPECT_NE(message.find("TALLOWAY_TODAY"), std::string::npos);
    EXPECT_NE(message.find(bad), std::string::npos);
  }
  unsetenv("TALLOWAY_TODAY");
  // An unset variable is not an error. The message still holds the last refusal's text at this
  // point, so the call has to clear it.
  EXPECT_TRUE(load_today_setting(message));
  EXPECT_TRUE(message.empty());
  set_today(std::nullopt);
}

}  // namespace
}  // namespace talloway
