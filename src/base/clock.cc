// Today's date for the program: the system clock's local date, unless the run fixes
// it (TALLOWAY_TODAY=YYYY-MM-DD, read once, or set_today from a test). The setting is
// read on the first use of the clock if start-up has not read it already.
#include "base/clock.h"

#include <cstdlib>
#include <string_view>

#include "base/date.h"
#include "base/picture.h"

namespace talloway {
namespace {

std::optional<std::int32_t> g_fixed_today;
bool g_setting_read = false;

std::tm system_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

void read_setting_once() {
  if (g_setting_read) return;
  std::string ignored;
  load_today_setting(ignored);
}

}  // namespace

bool load_today_setting(std::string& message) {
  g_setting_read = true;
  message.clear();
  const char* v = std::getenv("TALLOWAY_TODAY");
  if (v == nullptr || *v == '\0') return true;
  std::int32_t day = parse_iso_date(v);
  if (day == 0) {
    message = std::string("TALLOWAY_TODAY must be a date YYYY-MM-DD from 1801-01-01 to "
                          "2099-12-31, not \"") + v + "\"";
    return false;
  }
  g_fixed_today = day;
  return true;
}

void set_today(std::optional<std::int32_t> day) {
  g_setting_read = true;
  g_fixed_today = day;
}

void reset_today() {
  g_setting_read = false;
  g_fixed_today.reset();
}

std::int32_t today() {
  read_setting_once();
  if (g_fixed_today) return *g_fixed_today;
  // Reports ask after every record: the local date is worked out again only when
  // the clock leaves the day last seen (at midnight, or when it is set).
  static std::time_t day_start = 0, day_end = 0;
  static std::int32_t day = 0;
  const std::time_t now = std::time(nullptr);
  if (now < day_start || now >= day_end) {
    std::tm tm{};
    localtime_r(&now, &tm);
    day = day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::tm start = tm;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    start.tm_isdst = -1;
    std::tm end = start;
    end.tm_mday += 1;
    end.tm_isdst = -1;
    day_start = std::mktime(&start);
    day_end = std::mktime(&end);
    if (day_start == -1 || day_end == -1 || day_end <= now) day_start = day_end = 0;
  }
  return day;
}

std::tm local_now() {
  read_setting_once();
  std::tm tm = system_now();
  int y, m, d;
  if (g_fixed_today && calendar_date(*g_fixed_today, y, m, d)) {
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Day number 4 (1 January 1801) was a Thursday (4): day n falls on weekday n % 7.
    tm.tm_wday = *g_fixed_today % 7;
    tm.tm_yday = *g_fixed_today - day_number(y, 1, 1);
    tm.tm_isdst = -1;
  }
  return tm;
}

}  // namespace talloway
