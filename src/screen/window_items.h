// The window builder: every window's items (frames, sides, labels, colour areas,
// entries, menus, lists) are described through these constexpr helpers, as a constant
// array of items or built with ItemList in drawing order. Nothing here runs at run
// time; what it builds are constant tables for ScreenDef.
// Invariants: a frame row of width W holds exactly W box characters (UTF-8 in the
// source, drawn as their code page 437 characters; every box character used is three
// bytes long); a side row's inner cells are transparent ('\0'), so what is drawn
// inside the frame stays as it is.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/text.h"
#include "screen/screen_def.h"

namespace talloway::window_items {

// ---- Frame rows -----------------------------------------------------------------

// A row of box characters: left, W-2 times middle, right (each one UTF-8 character).
template <std::size_t W>
struct FrameLine {
  std::array<char, 3 * W> bytes{};
  constexpr FrameLine(std::string_view left, std::string_view middle, std::string_view right) {
    std::size_t at = 0;
    auto put = [&](std::string_view c) {
      for (char ch : c) bytes[at++] = ch;
    };
    put(left);
    for (std::size_t i = 0; i + 2 < W; ++i) put(middle);
    put(right);
  }
  constexpr std::string_view view() const { return std::string_view(bytes.data(), bytes.size()); }
};

inline constexpr std::string_view kSide = "║";

// A side row of width W: "║", W-2 transparent cells, "║".
template <std::size_t W>
struct SideLine {
  std::array<char, W + 4> bytes{};
  constexpr SideLine() {
    std::size_t at = 0;
    for (char ch : kSide) bytes[at++] = ch;
    for (std::size_t i = 0; i + 2 < W; ++i) bytes[at++] = '\0';
    for (char ch : kSide) bytes[at++] = ch;
  }
  constexpr std::string_view view() const { return std::string_view(bytes.data(), bytes.size()); }
};

template <std::size_t W>
constexpr FrameLine<W> top_line() { return FrameLine<W>("╔", "═", "╗"); }
template <std::size_t W>
constexpr FrameLine<W> separator_line() { return FrameLine<W>("╠", "═", "╣"); }
template <std::size_t W>
constexpr FrameLine<W> single_separator_line() { return FrameLine<W>("╟", "─", "╢"); }
template <std::size_t W>
constexpr FrameLine<W> bottom_line() { return FrameLine<W>("╚", "═", "╝"); }

// The frame rows as constants, for texts that must outlive a builder's call.
template <std::size_t W>
inline constexpr FrameLine<W> kTopOf = top_line<W>();
template <std::size_t W>
inline constexpr FrameLine<W> kSeparatorOf = separator_line<W>();
template <std::size_t W>
inline constexpr FrameLine<W> kBottomOf = bottom_line<W>();

// The kinds of frame row of a window W columns wide.
template <std::size_t W>
struct Rows {
  static constexpr auto top = top_line<W>();
  static constexpr auto bottom = bottom_line<W>();
  static constexpr auto double_separator = separator_line<W>();
  static constexpr auto single_separator = single_separator_line<W>();
  static constexpr auto inner = SideLine<W>();
};

template <class Line>
constexpr std::string_view text_of(const Line& line) { return line.view(); }

// ---- Items ----------------------------------------------------------------------

constexpr std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// A text at row, col; attr -1: in the colour of the cell under it (a label).
constexpr Item text_item(int row, int col, std::string_view text, int attr = -1) {
  Item it{};
  it.kind = ItemKind::Text;
  it.row = u8(row);
  it.col = u8(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.text = text;
  return it;
}
// A label (or title) in the colour of the cell under it.
constexpr Item label(int row, int col, std::string_view text) { return text_item(row, col, text); }
// A frame row at window row `row` in the frame colour.
constexpr Item frame_item(int row, std::string_view text, int attr) {
  return text_item(row, 1, text, attr);
}

constexpr Item colour_area(int row, int col, int rows, int cols, int attr) {
  Item it{};
  it.kind = ItemKind::ColourArea;
  it.row = u8(row);
  it.col = u8(col);
  it.rows = u8(rows);
  it.cols = u8(cols);
  it.attr = static_cast<std::int16_t>(attr);
  return it;
}

constexpr Item display_item(int row, int col, VarRef v, Picture p, int attr) {
  Item it{};
  it.kind = ItemKind::Display;
  it.row = u8(row);
  it.col = u8(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.var = v;
  it.pic = p;
  return it;
}

// An entry field; black on light grey while the cursor is in it.
constexpr Item entry(int row, int col, VarRef v, Picture p, int attr, std::uint16_t flags,
                     int prev = 0) {
  Item it{};
  it.kind = ItemKind::Entry;
  it.row = u8(row);
  it.col = u8(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.highlight = 0x70;
  it.var = v;
  it.pic = p;
  it.flags = flags;
  it.prev = u8(prev);
  return it;
}

// An invisible control (guard) field: an entry without picture, completes at once.
constexpr Item control(int row, int col) {
  Item it{};
  it.kind = ItemKind::NoPicture;
  it.row = u8(row);
  it.col = u8(col);
  return it;
}

// The delete confirmation: a pause field without text.
constexpr Item confirmation(int row, int col, int attr) {
  Item it{};
  it.kind = ItemKind::Pause;
  it.row = u8(row);
  it.col = u8(col);
  it.attr = static_cast<std::int16_t>(attr);
  it.highlight = static_cast<std::int16_t>(attr);
  return it;
}

// A menu field on its text variable; its items follow it.
constexpr Item menu(int row, int col, Str<32>& choice, std::uint16_t flags) {
  Item it{};
  it.kind = ItemKind::Menu;
  it.row = u8(row);
  it.col = u8(col);
  it.var = var(choice);
  it.flags = flags;
  return it;
}

// A menu item: black on white, the bar white on black (its colours swapped).
constexpr Item menu_item(int row, int col, std::string_view text) {
  Item it{};
  it.kind = ItemKind::MenuItem;
  it.row = u8(row);
  it.col = u8(col);
  it.cols = u8(static_cast<int>(text.size()));
  it.attr = 0x70;
  it.text = text;
  return it;
}

// A browse list: rows of the page, the bar's width, the current-row variable,
// previous-field link field 2; row colour from the cell, bar colour swapped.
constexpr Item list(int row, int col, int rows, int bar_width, std::uint8_t& current_row) {
  Item it{};
  it.kind = ItemKind::List;
  it.row = u8(row);
  it.col = u8(col);
  it.rows = u8(rows);
  it.cols = u8(bar_width);
  it.var = var(current_row);
  it.prev = 2;
  return it;
}

// A repeat group's bounds: the items between are drawn rows x cols times.
constexpr Item repeat_begin(int rows, int cols, int step_down, int step_across) {
  Item it{};
  it.kind = ItemKind::RepeatBegin;
  it.rows = u8(rows);
  it.cols = u8(cols);
  it.step_down = u8(step_down);
  it.step_across = u8(step_across);
  return it;
}
constexpr Item repeat_end() {
  Item it{};
  it.kind = ItemKind::RepeatEnd;
  return it;
}

// ---- A list of items in drawing order -------------------------------------------

template <std::size_t Capacity>
struct ItemList {
  std::array<Item, Capacity> items{};
  std::size_t count = 0;

  constexpr void add(const Item& it) { items[count++] = it; }
  constexpr void text(int row, int col, std::string_view t, int attr = -1) {
    add(text_item(row, col, t, attr));
  }
  constexpr void area(int row, int col, int rows, int cols, int attr) {
    add(colour_area(row, col, rows, cols, attr));
  }
  // The frame's two sides on rows first..last of a window `width` columns wide, one
  // text each.
  constexpr void sides(int first, int last, int width, int attr) {
    for (int r = first; r <= last; ++r) {
      text(r, 1, kSide, attr);
      text(r, width, kSide, attr);
    }
  }
  // The same as one repeat group of a side (two across, width - 1 apart).
  constexpr void repeated_sides(int first, int last, int width, int attr) {
    add(repeat_begin(last - first + 1, 2, 1, width - 1));
    text(first, 1, kSide, attr);
    add(repeat_end());
  }
  constexpr void no_picture(int row, int col) { add(control(row, col)); }
  constexpr void list(int row, int col, int rows, int bar_width, std::uint8_t& current_row) {
    add(window_items::list(row, col, rows, bar_width, current_row));
  }
  // A menu window's fields: two guard fields and the wrapping menu (fields 1-3).
  constexpr void guards_and_menu(int row, int col, Str<32>& choice) {
    no_picture(row, col);
    no_picture(row, col);
    add(menu(row, col, choice, M_WRAP));
  }
  constexpr void menu_item(int row, int col, std::string_view t) {
    add(window_items::menu_item(row, col, t));
  }
  constexpr std::span<const Item> span() const { return std::span<const Item>(items.data(), count); }
};

// A date prompt window, 7 rows by 44 columns: the double frame in frame_attr with a
// separator under the title row, the title at row 2 column 13, "Date:" at row 5
// column label_col, then fields 1-3: a guard after the label, the required date entry
// (entry_attr; -1: the window's colour) two columns on, and a guard after it.
constexpr ItemList<24> date_prompt_items(std::string_view title, int label_col, VarRef date,
                                         int entry_attr, int frame_attr) {
  constexpr std::size_t kWidth = 44;
  ItemList<24> l;
  l.text(1, 1, kTopOf<kWidth>.view(), frame_attr);
  l.sides(2, 2, kWidth, frame_attr);
  l.text(3, 1, kSeparatorOf<kWidth>.view(), frame_attr);
  l.sides(4, 6, kWidth, frame_attr);
  l.text(7, 1, kBottomOf<kWidth>.view(), frame_attr);
  l.text(2, 13, title);
  l.text(5, label_col, "Date:");
  l.no_picture(5, label_col + 5);                                             // field 1
  l.add(entry(5, label_col + 7, date, pic_date(), entry_attr, F_REQUIRED));  // field 2
  l.no_picture(5, label_col + 15);                                            // field 3
  return l;
}

}  // namespace talloway::window_items
