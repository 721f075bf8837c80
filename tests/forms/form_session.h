// The forms' test fixture: the headless session (support/session.h) on five empty
// files, a fixed today, and the headless console with scripted keys. Helpers
// put records into the files, read the screen back as UTF-8, and find a window by its
// frame corners.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/clock.h"
#include "browse/tables.h"
#include "base/error.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/calendar.h"
#include "support/session.h"
#include "support/seed.h"

namespace talloway::testing {

struct WindowAt {
  int top = 0, left = 0;
  bool found() const { return top > 0; }
};

class FormSession : public HeadlessSession {
 public:
  void SetUp() override {
    HeadlessSession::SetUp();
    create_files();
    set_today(chrono_day(1990, 1, 15));
  }

  HeadlessConsole& keys() { return con; }
  int beeps() const { return static_cast<int>(con.beeps().size()); }
  // Runs it until the script is exhausted; true when it stopped for want of a key
  // (the screen it was waiting on is keys().last_presented()).
  bool run_until_waiting(void (*procedure)()) {
    try {
      procedure();
    } catch (const ScriptExhausted&) {
      return true;
    }
    return false;
  }

  // The window of rows x cols whose frame corners are on the screen.
  static WindowAt find_window(const CellScreen& s, int rows, int cols) {
    for (int r = 1; r + rows - 1 <= kScreenRows; ++r)
      for (int c = 1; c + cols - 1 <= kScreenCols; ++c)
        if (s.at(r, c).ch == 0xC9 && s.at(r, c + cols - 1).ch == 0xBB &&
            s.at(r + rows - 1, c).ch == 0xC8 && s.at(r + rows - 1, c + cols - 1).ch == 0xBC)
          return {r, c};
    return {};
  }
  // The rows of a window as UTF-8 lines.
  static std::vector<std::string> window_lines(const CellScreen& s, WindowAt w, int rows,
                                               int cols) {
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) out.push_back(screen_text(s, w.top + r, w.left, cols));
    return out;
  }

  // Records put straight into the files (support/seed.h); a schedule's next date is its
  // last date plus its interval.
  static std::int32_t add_equipment(const char* no, const char* name, const char* loc = "",
                                    double cost = 0, double depr = 0) {
    return add_record(Equipment{.mastno = no, .location = loc, .name = name, .cost = cost, .depr = depr});
  }
  static std::int32_t add_schedule(const char* no, const char* desc, const char* name = "",
                                   const char* mdesc = "", std::int16_t interval = 30,
                                   std::int32_t last = 0) {
    return add_record(Schedule{.mastno = no, .descno = desc, .name = name, .mdesc = mdesc,
                               .interval = interval, .last = last, .next = last + interval});
  }
  static void add_description(const char* no, const char* text) {
    add_record(Description{.descno = no, .text = text});
  }
  static void add_location(const char* name) { add_record(Location{.locate = name}); }

  // Every schedule as "MASTNO/DESCNO" in key order.
  static std::vector<std::string> schedules() {
    std::vector<std::string> out;
    PLXAINT.set(MNT_MASTNDX);
    while (PLXAINT.next() == 0) out.push_back(MNT.MASTNO.trimmed() + "/" + MNT.DESCNO.trimmed());
    return out;
  }
};

}  // namespace talloway::testing
