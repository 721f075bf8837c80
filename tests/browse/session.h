// A whole in-process session for the browse tables: the headless session
// (support/session.h) on the five files created empty, today fixed. The console keeps
// the screen each time a key is read, so a test sees what the user saw before each key
// (the bar included).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/tables.h"
#include "base/clock.h"
#include "base/date.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/session.h"
#include "support/seed.h"

namespace talloway::browse_test {

inline std::int32_t day(int y, int m, int d) { return day_number(y, m, d); }

// A number in a printf format ("%03d"), for record keys made in a loop.
inline std::string num(const char* fmt, int i) {
  char b[16];
  std::snprintf(b, sizeof b, fmt, i);
  return b;
}

class Session : public testing::HeadlessSession {
 protected:
  void SetUp() override {
    HeadlessSession::SetUp();
    set_today(day(1990, 3, 1));
    DUEDATE = today();
    create_files();
  }

  // Runs a procedure on the scripted keys; the script must be used up exactly.
  void run(void (*procedure)()) { run_whole_script(procedure); }

  // Records of the tables' tests (support/seed.h): schedules and entries of equipment
  // "X" are named "NAME X", entries dated 1 February 1990.
  static void add_equipment(const std::string& no, const std::string& name,
                            const std::string& serno = "", const std::string& purdat = "",
                            double cost = 0) {
    testing::add_record(testing::Equipment{.mastno = no, .name = name, .serno = serno, .purdat = purdat, .cost = cost});
  }
  static void add_schedule(const std::string& no, const std::string& descno, const std::string& mdesc,
                           std::int32_t next, std::int16_t interval = 30, std::int32_t last = 0) {
    testing::add_record(testing::Schedule{.mastno = no, .descno = descno, .name = "NAME " + no, .mdesc = mdesc,
                                          .interval = interval, .last = last, .next = next});
  }
  static void add_entry(const std::string& no, const std::string& descno, const std::string& ref) {
    testing::add_record(
        testing::Entry{.mastno = no, .mname = "NAME " + no, .descno = descno, .dat = day(1990, 2, 1), .ref = ref});
  }
  static void add_description(const std::string& no, const std::string& text) {
    testing::add_record(testing::Description{.descno = no, .text = text});
  }
  static void add_location(const std::string& loc) { testing::add_record(testing::Location{.locate = loc}); }
};

// Characters of a screen row from a column, as code page 437 bytes (ASCII texts in
// these tests).
using testing::screen_bytes;
inline std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A table's list as the screen shows it: its first screen row and column, the page
// size, and the column and width (screen) of the text that names a row.
struct ListView {
  int row, col, rows, name_col, name_width;

  // The names shown on the filled rows, top to bottom (blank rows are left out at
  // the end only; a blank row inside the list shows as "").
  std::vector<std::string> names(const CellScreen& s) const {
    std::vector<std::string> out;
    for (int i = 0; i < rows; ++i) out.push_back(trim(screen_bytes(s, row + i, name_col, name_width)));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  // The row (1-based) the bar stands on: its first cell has the bar colour 0x07;
  // 0 when no row shows the bar.
  int bar(const CellScreen& s) const {
    int found = 0;
    for (int i = 0; i < rows; ++i)
      if (s.at(row + i, col).attr == 0x07) {
        if (found) return -1;  // two bars: never right
        found = i + 1;
      }
    return found;
  }
};

// Whether a text appears anywhere on the screen.
inline bool screen_has(const CellScreen& s, const std::string& text) {
  for (int r = 1; r <= kScreenRows; ++r)
    if (screen_bytes(s, r, 1, kScreenCols).find(text) != std::string::npos) return true;
  return false;
}

inline bool same_cells(const CellScreen& a, const CellScreen& b) { return a.cells == b.cells; }

}  // namespace talloway::browse_test
