// The fixture of the shell tests: the whole program (PLX) run in-process in the
// headless session (support/session.h) with a fixed today.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/cells.h"
#include "screen/cp437.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "shell/program.h"
#include "support/session.h"

namespace talloway::testing {

class ShellTest : public HeadlessSession {
 protected:
  void SetUp() override {
    HeadlessSession::SetUp();
    today_ = day_number(2024, 3, 5);
    set_today(today_);
  }

  // Runs PLX with the keys scripted; the exit code (a program-stop box's Esc ends the
  // program from inside, as the real program does).
  int run(const std::vector<int>& keys) {
    for (int k : keys) con.type(k);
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

  static int attr(const CellScreen& s, int row, int col) { return s.at(row, col).attr; }
  // The screen when the i-th key (from 0) was read.
  const CellScreen& at_key(std::size_t i) {
    if (i >= con.screens.size()) {
      ADD_FAILURE() << "only " << con.screens.size() << " keys were read";
      return the_screen();
    }
    return con.screens[i];
  }
  std::int32_t today_ = 0;
};

}  // namespace talloway::testing
