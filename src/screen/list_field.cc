// Browse list fields: a bar over the rows of a list that the browse tables fill.
// N is the page size (the item's rows), n the row the bar is on. A row is empty when
// every cell under its bar holds a blank; the bar passes over empty rows. The list's
// index variable (a byte) is read when the list starts and set to n when it completes
// or ends on an alerted key; moving back leaves it as it was.
#include "screen/keys.h"
#include "screen/screen_state.h"

namespace talloway::screen_detail {
namespace {

struct ListGeometry {
  int row, col, rows, width, step;
  int screen_row(int n) const { return row + (n - 1) * step; }
};

bool row_empty(const ListGeometry& g, int n) {
  int r = g.screen_row(n);
  for (int c = g.col; c < g.col + g.width; ++c) {
    if (!on_screen(r, c)) continue;
    std::uint8_t ch = the_screen().at(r, c).ch;
    if (ch != ' ' && ch != 0) return false;
  }
  return true;
}

}  // namespace

FieldEnd run_list(OpenWindow& w, FieldState& f) {
  const Item& it = w.item(f);
  ListGeometry g{f.row, f.col, it.rows > 0 ? it.rows : 1, f.width, it.step_down > 0 ? it.step_down : 1};
  const int N = g.rows;
  auto* index = it.var.type == VarRef::Byte ? static_cast<std::uint8_t*>(it.var.ptr) : nullptr;

  int n = index ? *index : 1;
  if (n < 1 || n > N) n = 1;
  if (row_empty(g, n)) {
    int first = 0;
    for (int i = 1; i <= N && !first; ++i)
      if (!row_empty(g, i)) first = i;
    if (!first) {  // every row empty: complete at once
      if (!w.pass) state().list_found_no_row = true;
      return FieldEnd::Forward;
    }
    n = first;
  }
  auto complete = [&](FieldEnd e) {
    if (index) *index = static_cast<std::uint8_t>(n);
    return e;
  };
  if (w.pass) return complete(FieldEnd::Forward);

  enum class Move { Stay, Down, Up };
  for (;;) {
    int r = g.screen_row(n);
    std::vector<std::uint8_t> colours;
    for (int c = g.col; c < g.col + g.width; ++c) {
      colours.push_back(attr_at(r, c));
      put_attr(r, c, f.highlight);
    }
    state().position = {r, g.col, g.width};
    int k = wait_key();
    for (int i = 0; i < g.width; ++i) put_attr(r, g.col + i, colours[i]);
    if (is_alerted(k)) return complete(FieldEnd::Alerted);

    // One step of a move; a move onto an empty row is made again from there.
    // Down, Tab and Right complete at row N; Up completes at row 1, Shift+Tab and
    // Left move back there.
    Move move = Move::Stay;
    bool up_completes = true;
    switch (k) {
      case KEY_UP: move = Move::Up; break;
      case KEY_DOWN: case KEY_TAB: case KEY_RIGHT: move = Move::Down; break;
      case KEY_SHIFT_TAB: case KEY_LEFT: move = Move::Up; up_completes = false; break;
      case KEY_HOME:
        n = 1;
        if (!row_empty(g, n)) continue;
        move = Move::Down;
        break;
      case KEY_END:
        n = N;
        if (!row_empty(g, n)) continue;
        move = Move::Up;
        up_completes = false;
        break;
      case KEY_ESC: return FieldEnd::Backward;
      case KEY_ENTER: case KEY_BACKSPACE: case KEY_PGUP: case KEY_PGDN: case KEY_INS:
      case KEY_DEL: case KEY_CTRL_PGUP: case KEY_CTRL_PGDN:
        return complete(FieldEnd::Forward);
      default:
        if (k >= 32 && k <= 255) return complete(FieldEnd::Forward);
        field_beep();
        continue;
    }
    for (;;) {
      if (move == Move::Down) {
        if (n >= N) return complete(FieldEnd::Forward);
        ++n;
      } else {
        if (n <= 1) {
          if (up_completes) return complete(FieldEnd::Forward);
          return FieldEnd::Backward;
        }
        --n;
      }
      if (!row_empty(g, n)) break;
    }
  }
}

}  // namespace talloway::screen_detail
