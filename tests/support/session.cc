// The headless session (session.h).
#include "support/session.h"

#include <gtest/gtest.h>

#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/window.h"

namespace talloway::testing {

int SessionConsole::read_key() {
  // Recorded before the script is checked, so a read answered by when_exhausted, or one that finds
  // no key, has its screen too.
  screens.push_back(the_screen());
  if (when_exhausted != 0 && keys_left() == 0) return when_exhausted;
  return HeadlessConsole::read_key();
}

int SessionConsole::peek_key() {
  // The callback runs before hold is compared, so it can still change what this same peek sees.
  // With hold = 2, peeks 1 and 2 return 0 and the third is the first to reach the script.
  ++peeks;
  if (on_peek) on_peek(peeks);
  if (peeks <= hold) return 0;
  return HeadlessConsole::peek_key();
}

void SessionConsole::present(const CellScreen& s) {
  std::string row;
  for (int c = 1; c <= kScreenCols; ++c) row += static_cast<char>(s.at(25, c).ch);
  // Compared with the last entry only: lines A, A, B, A are kept as A, B, A.
  if (status.empty() || status.back().text != row || status.back().attr != s.at(25, 1).attr)
    status.push_back({row, s.at(25, 1).attr});
  HeadlessConsole::present(s);
}

std::string screen_bytes(const CellScreen& s, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= kScreenCols; ++c) out += static_cast<char>(s.at(row, c).ch);
  return out;
}

std::string screen_text(const CellScreen& s, int row, int col, int len) {
  return cp437_to_utf8(screen_bytes(s, row, col, len));
}

void HeadlessSession::SetUp() {
  Sandbox::SetUp();
  fresh_console();
}

void HeadlessSession::fresh_console() {
  // The object is overwritten in place, so its address stays the same, but any hold, on_peek or
  // when_exhausted a test had set is gone.
  con = SessionConsole{};
  set_console(&con);
}

bool HeadlessSession::run(void (*procedure)()) {
  try {
    procedure();
  } catch (const ScriptExhausted&) {
    ADD_FAILURE() << "the procedure wanted more keys than the " << con.screens.size() << " it read";
    return false;
  }
  return true;
}

void HeadlessSession::run_whole_script(void (*procedure)()) {
  // Leftover keys are checked only after a run that returned, so an exhausted script gives one
  // failure, not two.
  if (run(procedure)) {
    EXPECT_EQ(con.keys_left(), 0u) << "the session ended before its script";
  }
}

}  // namespace talloway::testing
