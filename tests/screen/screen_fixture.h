// The fixture of the screen tests: the sandbox (support/sandbox.h, which puts the
// screen layer back to its start-up state), a headless console with scripted keys,
// and helpers that read the cell screen.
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
#include "support/sandbox.h"

namespace talloway::testing {

class ScreenTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    set_console(&con);
  }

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
