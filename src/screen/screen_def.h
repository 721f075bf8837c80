// Screen definitions: the constant tables that describe a window (size, colour,
// flags) and its items in drawing order: texts, colour areas, repeat groups and
// fields. Every screen procedure owns one and opens it with Window (window.h).
//
// Positions are relative to the window: row 1, column 1 is its top-left cell.
// Texts are written in the source as UTF-8 and drawn as the code page 437
// characters they stand for; a '\0' in a text is transparent (the cell under it is
// left as it was), so give such texts with an explicit length ("...\0..."sv).
// Fields (Entry, NoPicture, Pause, Menu, List) are numbered 1, 2, 3 ... in the order
// of the definition; menu items, texts and display-only variables are not numbered.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "base/picture.h"
#include "base/text.h"

namespace talloway {

// A variable that a field edits or shows.
struct VarRef {
  enum Type : std::uint8_t { None, Text, Short, Long, Real, Byte };
  Type type = None;
  void* ptr = nullptr;
  std::uint16_t width = 0;  // Text: characters
};
template <std::size_t N>
constexpr VarRef var(Str<N>& s) { return {VarRef::Text, s.bytes.data(), static_cast<std::uint16_t>(N)}; }
constexpr VarRef var(std::int16_t& v) { return {VarRef::Short, &v, 2}; }
constexpr VarRef var(std::int32_t& v) { return {VarRef::Long, &v, 4}; }
constexpr VarRef var(double& v) { return {VarRef::Real, &v, 8}; }
constexpr VarRef var(std::uint8_t& v) { return {VarRef::Byte, &v, 1}; }

enum class ItemKind : std::uint8_t {
  Text,         // text at row, col (attr, or the cell colour when attr < 0)
  ColourArea,   // rows x cols from row, col take attr; characters stay
  RepeatBegin,  // the items up to RepeatEnd are drawn rows x cols times (down x across),
                // step_down rows and step_across columns apart; the items give the
                // positions of the first drawing (the group's own row and col are not
                // used); a field inside a group is numbered and placed once, there
  RepeatEnd,
  Display,      // display-only variable: var through pic at row, col
  Entry,        // field: entry field with a picture, editing var; cols: the columns it
                // shows when fewer than the picture's (a longer text scrolls), 0: all
  NoPicture,    // field: entry field without picture, completes at once
  Pause,        // field: waits for one key
  Menu,         // field: menu; var is its text variable; its items follow it
  MenuItem,     // an item of the menu before it: text of width cols, attr, highlight
  List,         // field: browse list; rows = page size, cols = bar width,
                // var = the current-row index variable (Byte)
};

// Entry field and menu attributes.
enum FieldFlags : std::uint16_t {
  F_REQUIRED = 1 << 0,
  F_UPPER = 1 << 1,
  F_LEFT = 1 << 2,          // left-justify when completed
  F_FULL = 1 << 3,          // complete when full
  F_INSERT = 1 << 4,        // start in insert mode
  F_OVERWRITE = 1 << 5,     // start in overwrite mode
  F_NUMLOCK = 1 << 6,
  M_WRAP = 1 << 8,          // menu: wrap
  M_CHOOSE_ON_LETTER = 1 << 9,
};

struct Item {
  ItemKind kind = ItemKind::Text;
  std::uint8_t row = 0, col = 0;
  std::uint8_t rows = 1, cols = 0;        // area size; repeat counts; list page size and bar width
  std::uint8_t step_down = 1, step_across = 1;
  std::int16_t attr = -1;                 // own colour; -1: the colour in the cell under the first character
  std::int16_t highlight = -1;            // field highlight colour; -1: attr with fg and bg swapped
  std::string_view text{};                // Text, MenuItem, Pause
  VarRef var{};                           // Entry, Display, Menu, List
  Picture pic{};                          // Entry, Display
  std::uint16_t flags = 0;                // FieldFlags
  std::uint8_t prev = 0;                  // previous-field link (field number), 0: none
};

// Window colour flags.
enum WindowFlags : std::uint8_t {
  W_COLOUR_IN_FORCE = 1 << 0,
  W_BLINK = 1 << 1,
  W_SWAP = 1 << 2,
  W_INTENSE = 1 << 3,
};

struct ScreenDef {
  std::uint8_t rows, cols;   // 0 rows: the whole screen
  std::uint8_t attr;         // the colour the window is filled with
  std::uint8_t flags = 0;    // WindowFlags
  std::span<const Item> items;
};

}  // namespace talloway
