// The fixture of the screen tests: a headless console with scripted keys, a screen
// layer put back to its start-up state, and helpers that read the cell screen.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/fatal.h"
#include "screen/accept.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway::testing {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_screen();
    set_console(&con);
    install_throwing_fatal_handler();
  }
  void TearDown() override { set_console(nullptr); }

  // The characters of a screen row from col, len cells, as UTF-8.
  static std::string text_at(int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s += static_cast<char>(the_screen().at(row, c).ch);
    return cp437_to_utf8(s);
  }
  static int attr(int row, int col) { return the_screen().at(row, col).attr; }

  HeadlessConsole con;
};

}  // namespace talloway::testing
