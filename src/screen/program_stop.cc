// The program-stop box and the Ctrl+Break stop. The box lies over whatever is on the
// screen (rows 10 to 16, columns 16 to 65) and puts it back, cursor included, when
// it goes. Esc, Ctrl+Esc or Ctrl+Q end the program (exit code 0); Enter or
// Ctrl+Enter go back to the procedure that stopped, with its key code unchanged;
// any other key beeps. The box that offers to try again (the database server lost)
// shows what the server said under its message; Esc there goes back to the caller,
// which ends the program through the fatal path. The same box says when the server
// has not answered for a while, Enter there going on waiting.
#include <algorithm>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screen_state.h"
#include "screen/window.h"

namespace talloway {

namespace {

constexpr int kTop = 10, kLeft = 16, kRows = 7, kCols = 50;
constexpr std::uint8_t kBoxColour = 0x4f;  // bright white on red
constexpr std::string_view kVersionText = "TALLOWAY 1.2";
constexpr int kCtrlQ = KEY_CTRL_A + ('Q' - 'A');

// text in at most `lines` lines of `width`, broken at blanks where one is near; the
// rest of a longer text is dropped.
std::vector<std::string> wrap(std::string_view text, std::size_t width, std::size_t lines) {
  std::vector<std::string> out;
  while (!text.empty() && out.size() < lines) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::size_t n = std::min(width, text.size());
    if (n < text.size()) {
      std::size_t blank = text.substr(0, n + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > width / 2) n = blank;
    }
    out.emplace_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

namespace screen_detail {

bool stop_box(std::string_view message_line, std::string_view detail, bool retry, std::string_view enter_does) {
  CellScreen& s = the_screen();
  std::vector<Cell> saved;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) saved.push_back(s.at(kTop + r, kLeft + c));
  const bool cursor_visible = s.cursor_visible;
  const int cursor_row = s.cursor_row, cursor_col = s.cursor_col;
  auto put_back = [&] {
    std::size_t k = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) s.at(kTop + r, kLeft + c) = saved[k++];
    s.cursor_visible = cursor_visible;
    s.cursor_row = cursor_row;
    s.cursor_col = cursor_col;
  };

  // A double-line frame in the box's colour.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      std::uint8_t ch = ' ';
      bool top = r == 0, bottom = r == kRows - 1, left = c == 0, right = c == kCols - 1;
      if ((top || bottom) && !(left || right)) ch = 0xCD;  // ═
      if ((left || right) && !(top || bottom)) ch = 0xBA;  // ║
      if (top && left) ch = 0xC9;                          // ╔
      if (top && right) ch = 0xBB;                         // ╗
      if (bottom && left) ch = 0xC8;                       // ╚
      if (bottom && right) ch = 0xBC;                      // ╝
      put_cell(kTop + r, kLeft + c, ch, kBoxColour);
    }
  std::string title = "Program Stop  ";
  title += kVersionText;
  put_text(kTop + 1, kLeft + 1, centre(title, kCols - 2), kBoxColour);
  if (!retry) {
    put_text(kTop + 3, kLeft + 2, centre(message_line.substr(0, 46), 46), kBoxColour);
  } else {
    // The message above, what the server said below it on two lines.
    put_text(kTop + 2, kLeft + 2, centre(message_line.substr(0, 46), 46), kBoxColour);
    std::vector<std::string> lines = wrap(detail, 46, 2);
    for (std::size_t i = 0; i < lines.size(); ++i)
      put_text(kTop + 3 + static_cast<int>(i), kLeft + 2, centre(lines[i], 46), kBoxColour);
  }
  std::string keys = "Press Esc to quit program, Enter to ";
  keys += retry ? enter_does : "continue";
  put_text(kTop + 5, kLeft + 2, centre(keys, 46), kBoxColour);
  s.cursor_visible = false;

  for (;;) {
    refresh();
    int k = console().read_key();
    if (k == KEY_NONE) {  // a Ctrl+Break press while the box is up: it is up already
      console().take_break();
      continue;
    }
    if (k == KEY_ESC || k == KEY_CTRL_ESC || k == kCtrlQ || k == 0x11) {
      put_back();
      refresh();
      if (retry) return false;
      end_program(0);
    }
    if (k == KEY_ENTER || k == KEY_CTRL_ENTER) {
      put_back();
      if (retry) refresh();  // gone while the program tries again or waits on
      return true;
    }
    field_beep();
  }
}

}  // namespace screen_detail

void program_stop(std::string_view message) {
  std::string_view m = message;
  while (!m.empty() && m.front() == ' ') m.remove_prefix(1);
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  std::string line = "'";
  line += m;
  line += "'";
  screen_detail::stop_box(line, {}, false);
}

bool program_stop_retry(std::string_view message, std::string_view detail, std::string_view enter_does) {
  std::string line = "'";
  line += message;
  line += "'";
  return screen_detail::stop_box(line, detail, true, enter_does);
}

void check_break() {
  while (console().take_break()) screen_detail::stop_box("Ctrl-Break", {}, false);
}

}  // namespace talloway
