// The screen operations outside windows and fields: cells, show, blank, scroll,
// centre, forced colours, the cursor, the current position, keys and the beep.
#include <algorithm>
#include <string>

#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screen_state.h"
#include "screen/window.h"

namespace talloway {
namespace screen_detail {

// The one instance is built on the first call, so its use does not depend on the order in which
// static objects are initialised.
SharedState& state() {
  static SharedState s;
  return s;
}

OpenWindow* top_window() {
  auto& st = state().stack;
  return st.empty() ? nullptr : st.back();
}

bool on_screen(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

void put_char(int row, int col, std::uint8_t ch) {
  if (on_screen(row, col)) the_screen().at(row, col).ch = ch;
}

void put_attr(int row, int col, std::uint8_t attr) {
  if (on_screen(row, col)) the_screen().at(row, col).attr = attr;
}

void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  if (on_screen(row, col)) the_screen().at(row, col) = Cell{ch, attr};
}

std::uint8_t attr_at(int row, int col) {
  return on_screen(row, col) ? the_screen().at(row, col).attr : 0x07;
}

// A zero character is skipped but still takes up its column, so the text after it keeps its place.
// Clipping is per cell in put_cell, so a text that starts left of column 1 still shows its
// on-screen part.
void put_text(int row, int col, std::string_view text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto ch = static_cast<std::uint8_t>(text[i]);
    if (ch != 0) put_cell(row, col + static_cast<int>(i), ch, attr);
  }
}

// For example 0x4f becomes 0x74. Swapping again gives 0x47, not 0x4f, because the intensity bit is
// lost the first time.
std::uint8_t swap_colours(std::uint8_t a) {
  return static_cast<std::uint8_t>(((a & 0x07) << 4) | ((a >> 4) & 0x07) | (a & 0x80));
}

// Both ends of an alert range count as alerted.
bool is_alerted(int key) {
  for (const auto& a : state().alerts)
    if (key >= a.first && key <= a.last) return true;
  return false;
}

int wait_key() {
  for (;;) {
    check_break();
    // Must follow check_break: a plain stop box left with Enter puts its cells back without a
    // refresh, so this call is what takes it off the terminal.
    refresh();
    int k = console().read_key();
    if (k == KEY_NONE) continue;  // interrupted by Ctrl+Break: check it, read again
    state().key_code = k;
    return k;
  }
}

}  // namespace screen_detail

using namespace screen_detail;

namespace {

// The text operations' colour rule: forced colours when set, else the cell's own.
void write_cell(int row, int col, std::uint8_t ch) {
  // Unlike put_text, a zero character is written here like any other.
  if (state().colours_forced)
    put_cell(row, col, ch, state().forced_attr);
  else
    put_char(row, col, ch);
}

}  // namespace

void hide_cursor() { the_screen().cursor_visible = false; }

void place_cursor(int row, int col) {
  auto& s = the_screen();
  s.cursor_visible = true;
  s.cursor_row = std::clamp(row, 1, kScreenRows);
  s.cursor_col = std::clamp(col, 1, kScreenCols);
}

void blank() { blank(1, 1, kScreenRows, kScreenCols); }

void blank(int row, int col, int rows, int cols) {
  for (int r = row; r < row + rows; ++r)
    for (int c = col; c < col + cols; ++c)
      if (on_screen(r, c)) write_cell(r, c, ' ');
  // The position is recorded as given, not clipped to the screen.
  set_current_position(row, col, cols);
}

void show(int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    write_cell(row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]));
  set_current_position(row, col, static_cast<int>(text.size()));
}

void scroll(int row, int col, int rows, int cols, int n) {
  // A count of 0, or one beyond kScreenRows in either direction, becomes one row up.
  if (n == 0 || n > kScreenRows || n < -kScreenRows) n = 1;
  auto& s = the_screen();
  auto copy_row = [&](int from, int to) {
    for (int c = col; c < col + cols; ++c)
      if (on_screen(from, c) && on_screen(to, c)) s.at(to, c) = s.at(from, c);
  };
  auto blank_row = [&](int r) {
    for (int c = col; c < col + cols; ++c)
      if (on_screen(r, c)) write_cell(r, c, ' ');
  };
  int last = row + rows - 1;
  if (n > 0) {
    // Top to bottom, so each source row is read before it is overwritten. With 5 rows and n = 2,
    // rows 1 to 3 take rows 3 to 5, then 4 and 5 are blanked.
    for (int r = row; r <= last; ++r) {
      if (r + n <= last)
        copy_row(r + n, r);
      else
        blank_row(r);
    }
  } else {
    int m = -n;
    // Moving down runs from the bottom for the same reason; the top m rows end up blank.
    for (int r = last; r >= row; --r) {
      if (r - m >= row)
        copy_row(r - m, r);
      else
        blank_row(r);
    }
  }
  set_current_position(row, col, cols);
}

std::string centre(std::string_view text, int width) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string(std::max(width, 0), ' ');
  std::size_t e = text.find_last_not_of(' ');
  std::string_view t = text.substr(b, e - b + 1);
  if (width <= 0) return {};
  if (static_cast<int>(t.size()) >= width) return std::string(t.substr(0, width));
  // The + 1 puts an odd spare blank in front: 11 characters in width 46 get 18 blanks before and
  // 17 after.
  int front = (width - static_cast<int>(t.size()) + 1) / 2;
  std::string out(front, ' ');
  out += t;
  out.resize(width, ' ');
  return out;
}

void set_colours(int fg, int bg) {
  auto& st = state();
  st.colours_forced = true;
  // A foreground of 16 or more means blinking, and only its low four bits choose the colour: fg 31
  // on bg 1 gives 0x9F.
  int blink = fg >= 16 ? 0x80 : 0;
  st.forced_attr = static_cast<std::uint8_t>(blink | ((bg & 0x07) << 4) | (fg & 0x0F));
}

void unset_colours() { state().colours_forced = false; }

// Unlike wait_key, this leaves the key code unchanged.
int peek_key() {
  check_break();  // looking at the keyboard is a condition the program tests
  return console().peek_key();
}

int read_key() { return wait_key(); }

void beep() { console().beep(110); }
void field_beep() { console().beep(160); }

void refresh() { console().present(the_screen()); }

Position current_position() { return state().position; }

void set_current_position(int row, int col, int width) { state().position = {row, col, width}; }

}  // namespace talloway
