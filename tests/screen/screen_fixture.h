// The fixture of the screen tests: the headless session (support/session.h, which
// puts the screen layer back to its start-up state), and helpers that read the cell
// screen.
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
#include "support/session.h"

namespace talloway::testing {

class ScreenTest : public HeadlessSession {
 protected:
  // The characters of a screen row from col, len cells, as UTF-8.
  static std::string text_at(int row, int col, int len) { return screen_text(the_screen(), row, col, len); }
  static int attr(int row, int col) { return the_screen().at(row, col).attr; }
};

}  // namespace talloway::testing
