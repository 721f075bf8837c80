// The text screen: 25 rows by 80 columns of cells, each a code page 437 character and
// a PC attribute byte (bits 0-3 foreground, 4-6 background, 7 blink), plus the text
// cursor. Every procedure draws here; the terminal layer shows it.
// Rows and columns are counted from 1 in every interface; storage is 0-based.
#pragma once
#include <array>
#include <cstdint>

namespace talloway {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct CellScreen {
  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells{};
  bool cursor_visible = false;
  int cursor_row = 1;  // 1-based
  int cursor_col = 1;

  Cell& at(int row, int col) { return cells[row - 1][col - 1]; }
  const Cell& at(int row, int col) const { return cells[row - 1][col - 1]; }
};

// The one screen of the program.
CellScreen& the_screen();

}  // namespace talloway
