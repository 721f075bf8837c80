// Windows: placement from the current position, the saving of what a window covers,
// its drawing from its screen definition, and its closing. The drawing also sets up
// the window's numbered fields for accept (accept.cc).
#include "screen/window.h"

#include <algorithm>
#include <new>

#include "base/fatal.h"
#include "screen/accept.h"
#include "screen/cp437.h"
#include "screen/screen_state.h"

namespace talloway {

using namespace screen_detail;

// The rows are tried below, then above, and centred when neither side has room. On a 25-row screen
// from row 10, a window of 7 rows gets top 11, while one of 20 rows fits neither below (15 free)
// nor above (9 free) and gets (25 - 20) / 2 + 1 = 3. From row 22 the 7 rows go above, top 15, so
// they end on row 21.
Placement place_window(Position from, int R, int C) {
  int r = from.row, c = from.col, w = from.width;
  Placement p{};
  if (kScreenRows - r >= R)
    p.top = r + 1;            // fits below
  else if (r - 1 < R)
    p.top = (kScreenRows - R) / 2 + 1;  // centred
  else
    p.top = r - R;            // fits above
  // Only the column is clamped; the row is used as given.
  c = std::clamp(c, 1, kScreenCols);
  // The left side of the test counts the columns from c + w to the right edge. With 80 columns, c
  // 10 and w 20 there are 51: a window 44 wide opens at 30, one 60 wide is centred at 11. With c
  // 70, w 5 and a width of 44 only 6 are free, so it is right-aligned on c at 27.
  if (kScreenCols + 1 - c - w < C)
    p.left = c < C ? (kScreenCols - C) / 2 + 1 : c - C + 1;
  else
    p.left = c + w;
  return p;
}

namespace {

// A forced colour replaces the definition's before the swap, so it is swapped too; blink and
// intensity are added last and therefore hold whatever the earlier steps gave.
std::uint8_t window_colour(const ScreenDef& def) {
  std::uint8_t a = def.attr;
  if ((def.flags & W_COLOUR_IN_FORCE) && state().colours_forced) a = state().forced_attr;
  if (def.flags & W_SWAP) a = swap_colours(a);
  if (def.flags & W_BLINK) a |= 0x80;
  if (def.flags & W_INTENSE) a |= 0x08;
  return a;
}

// An item's own colour, or the colour in the cell under its first character.
std::uint8_t item_colour(const Item& it, int row, int col) {
  // The cell is read at drawing time, so a label takes the colour of whatever was drawn there
  // before it, and the order of the items matters.
  return it.attr >= 0 ? static_cast<std::uint8_t>(it.attr) : attr_at(row, col);
}

std::uint8_t highlight_colour(const Item& it, std::uint8_t normal) {
  return it.highlight >= 0 ? static_cast<std::uint8_t>(it.highlight) : swap_colours(normal);
}

// Draws the items [from, to) of the window, moved by dr rows and dc columns (a
// repetition of a repeat group); numbered fields are set up on the first drawing.
void draw_items(OpenWindow& w, std::size_t from, std::size_t to, int dr, int dc, bool first) {
  const auto& items = w.def->items;
  for (std::size_t i = from; i < to; ++i) {
    const Item& it = items[i];
    // Item positions count from 1 inside the window: row 1 of a window with top 5 is screen row 5.
    int row = w.top + it.row - 1 + dr, col = w.left + it.col - 1 + dc;
    switch (it.kind) {
      case ItemKind::Text: {
        std::string t = utf8_to_cp437(it.text);
        put_text(row, col, t, item_colour(it, row, col));
        break;
      }
      case ItemKind::ColourArea:
        for (int r = 0; r < it.rows; ++r)
          for (int c = 0; c < it.cols; ++c)
            put_attr(row + r, col + c, static_cast<std::uint8_t>(it.attr >= 0 ? it.attr : w.def->attr));
        break;
      case ItemKind::RepeatBegin: {
        // The group runs to its matching RepeatEnd (groups may nest).
        std::size_t end = i + 1;
        // The depth starts at 1 for this group and reaches 0 at its own end. Without a matching
        // end, the group runs to the end of the range.
        for (int depth = 1; end < to; ++end) {
          if (items[end].kind == ItemKind::RepeatBegin) ++depth;
          if (items[end].kind == ItemKind::RepeatEnd && --depth == 0) break;
        }
        int down = std::max<int>(it.rows, 1), across = std::max<int>(it.cols, 1);
        // The offsets add to those of an enclosing group. Five down and two across with steps 1
        // and 43 draw one item at columns 1 and 44 of five rows. Only the first copy keeps first
        // set, so fields inside a group are set up once.
        for (int d = 0; d < down; ++d)
          for (int a = 0; a < across; ++a)
            draw_items(w, i + 1, end, dr + d * it.step_down, dc + a * it.step_across,
                       first && d == 0 && a == 0);
        // The loop's own increment then steps past the RepeatEnd.
        i = end;
        break;
      }
      case ItemKind::RepeatEnd: break;
      case ItemKind::Display: {
        // Only blanks are drawn here, as wide as the picture; the variable's value is not read.
        int width = picture_width(it);
        std::uint8_t a = item_colour(it, row, col);
        for (int c = 0; c < width; ++c) put_cell(row, col + c, ' ', a);
        break;
      }
      case ItemKind::MenuItem: {
        if (!first) break;
        // An item joins the field added last, so menu items must follow their Menu before another
        // field comes.
        if (w.fields.empty() || w.fields.back().kind != ItemKind::Menu) break;  // no menu before it
        MenuItemState m;
        m.item = static_cast<int>(i);
        m.row = row;
        m.col = col;
        m.text = utf8_to_cp437(it.text);
        m.width = it.cols > 0 ? it.cols : static_cast<int>(m.text.size());
        // Pads a short text with blanks and cuts a long one, so that the text fills exactly the
        // width of the bar.
        m.text.resize(m.width, ' ');
        m.attr = item_colour(it, row, col);
        m.highlight = highlight_colour(it, m.attr);
        draw_menu_item(m, false);
        w.fields.back().items.push_back(std::move(m));
        break;
      }
      case ItemKind::Entry:
      case ItemKind::NoPicture:
      case ItemKind::Pause:
      case ItemKind::Menu:
      case ItemKind::List: {
        if (!first) break;
        FieldState f;
        f.item = static_cast<int>(i);
        f.kind = it.kind;
        f.row = row;
        f.col = col;
        f.attr = item_colour(it, row, col);
        f.highlight = highlight_colour(it, f.attr);
        switch (it.kind) {
          case ItemKind::Entry:
            f.width = it.cols > 0 ? it.cols : picture_width(it);
            // The text buffer has the picture's full width even when cols gives the field a
            // different width on the screen.
            f.shown.assign(picture_width(it), ' ');
            draw_entry(f, it, false);
            break;
          case ItemKind::Pause: f.width = static_cast<int>(utf8_to_cp437(it.text).size()); break;
          case ItemKind::List: f.width = it.cols; break;
          default: f.width = 0; break;
        }
        w.fields.push_back(std::move(f));
        break;
      }
    }
  }
}

}  // namespace

// The window keeps a pointer to def, which must outlive it.
Window::Window(const ScreenDef& def) : w_(new OpenWindow) {
  OpenWindow& w = *w_;
  w.def = &def;
  if (def.rows == 0) {
    w.top = 1, w.left = 1, w.rows = kScreenRows, w.cols = kScreenCols;
  } else {
    w.rows = def.rows, w.cols = def.cols;
    Placement p = place_window(state().position, w.rows, w.cols);
    w.top = p.top, w.left = p.left;
  }
  // What the window covers, clipped to the screen.
  w.save_top = std::max(w.top, 1);
  // Clipping keeps the saving and the putting back on real cells: a window 10 wide at column 78 of
  // 80 saves min(88, 81) - 78 = 3 columns.
  w.save_left = std::max(w.left, 1);
  w.save_rows = std::max(0, std::min(w.top + w.rows, kScreenRows + 1) - w.save_top);
  w.save_cols = std::max(0, std::min(w.left + w.cols, kScreenCols + 1) - w.save_left);
  try {
    // All the memory for the cells is taken here, before anything is drawn, so the copying below
    // cannot run out halfway.
    w.saved.reserve(static_cast<std::size_t>(w.save_rows) * w.save_cols);
  } catch (const std::bad_alloc&) {
    delete w_;
    fatal({"ERROR IN OPEN", 8, "INSUFFICIENT MEMORY", 0, ""});
  }
  CellScreen& s = the_screen();
  for (int r = 0; r < w.save_rows; ++r)
    for (int c = 0; c < w.save_cols; ++c) w.saved.push_back(s.at(w.save_top + r, w.save_left + c));
  w.saved_cursor_visible = s.cursor_visible;
  w.saved_cursor_row = s.cursor_row;
  w.saved_cursor_col = s.cursor_col;

  std::uint8_t a = window_colour(def);
  // The fill must come after the saving and before the items, which may take their colour from
  // these cells.
  for (int r = 0; r < w.rows; ++r)
    for (int c = 0; c < w.cols; ++c) put_cell(w.top + r, w.left + c, ' ', a);
  draw_items(w, 0, def.items.size(), 0, 0, true);

  state().stack.push_back(w_);
  state().key_code = 0;
}

// Cells go back in the row by row order in which they were saved. Overlapping windows must close
// in reverse order of opening, or an older picture would cover a newer one.
Window::~Window() {
  OpenWindow& w = *w_;
  CellScreen& s = the_screen();
  std::size_t k = 0;
  for (int r = 0; r < w.save_rows; ++r)
    for (int c = 0; c < w.save_cols; ++c) s.at(w.save_top + r, w.save_left + c) = w.saved[k++];
  s.cursor_visible = w.saved_cursor_visible;
  s.cursor_row = w.saved_cursor_row;
  s.cursor_col = w.saved_cursor_col;
  auto& st = state().stack;
  // The window is looked up, not popped, because reset_screen() may have emptied the stack.
  auto it = std::find(st.begin(), st.end(), w_);
  if (it != st.end()) st.erase(it);
  delete w_;
}

int Window::top() const { return w_->top; }
int Window::left() const { return w_->left; }

void reset_screen() {
  auto& st = state();
  st.stack.clear();
  st.key_code = 0;
  st.alerts.clear();
  st.colours_forced = false;
  st.forced_attr = 0x07;
  st.position = {1, 1, 80};
  st.insert_mode = false;
  the_screen() = CellScreen{};
}

}  // namespace talloway
