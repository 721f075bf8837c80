// The fixture of the shell tests: the whole program (PLX) run in-process in the
// sandbox (support/sandbox.h) with a fixed today, keys from a script, and a record of
// the screen as it was each time a key was read and of row 25 at each refresh.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/fatal.h"
#include "files/indexed_file.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/cells.h"
#include "screen/cp437.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "shell/program.h"
#include "support/sandbox.h"

namespace talloway::testing {

// A headless console that also keeps the screen seen at each key read and the
// status line (text and colour of its first cell) at each refresh.
class RecordingConsole : public HeadlessConsole {
 public:
  struct StatusLine {
    std::string text;
    int attr;
  };
  int read_key() override {
    screens.push_back(the_screen());
    return HeadlessConsole::read_key();
  }
  void present(const CellScreen& s) override {
    std::string row;
    for (int c = 1; c <= kScreenCols; ++c) row += static_cast<char>(s.at(25, c).ch);
    if (status.empty() || status.back().text != row || status.back().attr != s.at(25, 1).attr)
      status.push_back({row, s.at(25, 1).attr});
    HeadlessConsole::present(s);
  }
  std::vector<CellScreen> screens;
  std::vector<StatusLine> status;
};

class ShellTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    today_ = day_number(2024, 3, 5);
    set_today(today_);
    fresh_console();
  }

  void fresh_console() {
    con = std::make_unique<RecordingConsole>();
    reset_screen();
    set_console(con.get());
  }

  // Runs PLX with the keys scripted; the exit code (a program-stop box's Esc ends the
  // program from inside, as the real program does).
  int run(const std::vector<int>& keys) {
    for (int k : keys) con->type(k);
    try {
      return run_plx();
    } catch (const ProgramEnd& end) {
      return end.exit_code;
    } catch (const ScriptExhausted&) {
      ADD_FAILURE() << "the program wanted more keys than the " << keys.size() << " scripted";
      return -1;
    }
  }
  // A second run in the same directory: the program as at start-up again (its files
  // closed), the same today.
  void next_run() {
    reset_program();
    set_data_directory(dir_.string());
    set_today(today_);
    fresh_console();
  }

  // The characters of a screen row from col, len cells, as UTF-8.
  static std::string text(const CellScreen& s, int row, int col, int len) {
    std::string t;
    for (int c = col; c < col + len; ++c) t += static_cast<char>(s.at(row, c).ch);
    return cp437_to_utf8(t);
  }
  static int attr(const CellScreen& s, int row, int col) { return s.at(row, col).attr; }
  // The screen when the i-th key (from 0) was read.
  const CellScreen& at_key(std::size_t i) {
    if (i >= con->screens.size()) {
      ADD_FAILURE() << "only " << con->screens.size() << " keys were read";
      return the_screen();
    }
    return con->screens[i];
  }
  std::unique_ptr<RecordingConsole> con;
  std::int32_t today_ = 0;
};

}  // namespace talloway::testing
