// The cell-diff renderer.
#include "screen/terminal_render.h"

#include <cstdio>
#include <cstring>

#include "screen/terminal_charset.h"

namespace talloway {
namespace {

// Turns a cell screen into terminal output by comparing it with a copy of the last frame and
// appending sequences only for what differs. The renderer remembers the terminal's position,
// attribute and cursor visibility between calls, and the helpers that move and set colours return
// early when these already match. Anything else written to the terminal makes that memory wrong,
// so invalidate() has to come before the next render().
constexpr std::uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void append_int(std::string& out, int n) {
  // Room for the longest int, "-2147483648", and its NUL.
  char buf[12];
  int len = std::snprintf(buf, sizeof buf, "%d", n);
  out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

ColourMode colour_mode_from_env(const char* colorterm) {
  if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColourMode::TrueColour;
  return ColourMode::Ansi16;
}

// Green (2) and intensity (8) stay in place while bits 1 and 4 trade places: PC blue 1 becomes 4,
// and yellow 14 becomes 11.
int pc_to_ansi(int colour) {
  return (colour & 0x0a) | ((colour & 1) << 2) | ((colour & 4) >> 2);
}

std::uint32_t pc_rgb(int colour) { return kPalette[colour & 15]; }

MonoStyle mono_style(int attr) {
  // The brightness rank of each base colour (PC numbers 0..7).
  static constexpr int kRank[8] = {0, 1, 4, 6, 2, 3, 5, 7};
  const int fg = attr & 0x0f, bg = (attr >> 4) & 0x07;
  const int f = kRank[fg & 7], b = kRank[bg];
  // 0x70 has background rank 7 over 0 and is reversed; 0x1F has 1 against 7 and is not. With equal
  // ranks the intensity bit decides: 0x77 is reversed, 0x7F is not.
  const bool reverse = b != f ? b > f : (fg & 8) == 0;
  return {reverse, (fg & 8) != 0, (fg & 7) == 1, (attr & 0x80) != 0};
}

void TerminalRenderer::move_to(int row, int col, std::string& out) {
  if (row == row_ && col == col_) return;
  out += "\x1b[";
  append_int(out, row);
  // A column left out means 1, so row 5, column 1 is just ESC[5H.
  if (col != 1) {
    out += ';';
    append_int(out, col);
  }
  out += 'H';
  row_ = row;
  col_ = col;
}

void TerminalRenderer::set_attr(int attr, std::string& out) {
  if (attr == attr_) return;
  if (mode_ == ColourMode::Mono) {
    MonoStyle now = mono_style(attr);
    // Attributes such as 0x07 and 0x02 look the same in monochrome, so nothing is sent; attr_
    // still follows, as render() compares it with the cells.
    if (attr_ >= 0 && mono_style(attr_) == now) {
      attr_ = attr;
      return;
    }
    // The leading 0 switches everything off, so styles no longer wanted need no codes of their
    // own.
    out += "\x1b[0";
    if (now.bold) out += ";1";
    if (now.underline) out += ";4";
    if (now.blink) out += ";5";
    if (now.reverse) out += ";7";
    out += 'm';
    attr_ = attr;
    return;
  }
  int fg = attr & 0x0f, bg = (attr >> 4) & 0x07;
  bool blink = attr & 0x80;
  bool known = attr_ >= 0;
  std::string params;
  auto add = [&](const char* s) {
    if (!params.empty()) params += ';';
    params += s;
  };
  auto add_colour = [&](bool background, int c) {
    if (!params.empty()) params += ';';
    if (mode_ == ColourMode::TrueColour) {
      std::uint32_t rgb = kPalette[c];
      params += background ? "48;2;" : "38;2;";
      append_int(params, static_cast<int>(rgb >> 16));
      params += ';';
      append_int(params, static_cast<int>((rgb >> 8) & 0xff));
      params += ';';
      append_int(params, static_cast<int>(rgb & 0xff));
    } else {
      int a = pc_to_ansi(c);
      // Bright foregrounds use 90 to 97: PC 12 is ANSI 9 and gives 91. A background has only three
      // bits, since bit 7 is blink, and stays within 40 to 47.
      append_int(params, background ? 40 + a : (a < 8 ? 30 + a : 90 + (a - 8)));
    }
  };
  if (!known) {
    add("0");
    if (blink) add("5");
    add_colour(false, fg);
    add_colour(true, bg);
  } else {
    // Only differences are sent: from 0x07 to 0x17 in Ansi16 mode the parameters are just "44".
    if (blink != static_cast<bool>(attr_ & 0x80)) add(blink ? "5" : "25");
    if (fg != (attr_ & 0x0f)) add_colour(false, fg);
    if (bg != ((attr_ >> 4) & 0x07)) add_colour(true, bg);
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  attr_ = attr;
}

void TerminalRenderer::render(const CellScreen& screen, std::string& out) {
  bool full = !valid_;
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    // Not known, so that the first cell sends a complete set of colours instead of a difference.
    attr_ = -1;
    row_ = 1;
    col_ = 1;
  }
  bool hidden_for_drawing = false;
  for (int r = 1; r <= kScreenRows; ++r) {
    const auto& now = screen.cells[r - 1];
    auto& was = shown_.cells[r - 1];
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& cell = now[c - 1];
      if (!full && cell == was[c - 1]) continue;
      if (!hidden_for_drawing && cursor_shown_ != 0) {
        out += "\x1b[?25l";  // no cursor flying over the cells being drawn
        cursor_shown_ = 0;
        hidden_for_drawing = true;
      }
      // A short gap of unchanged cells in the colours in force is cheaper to write
      // again than to jump over.
      if (row_ == r && col_ > 0 && col_ < c && c - col_ <= 3) {
        // With the cursor at column 10 and the next change at 13, cells 10 to 12 are written
        // again, provided all three have the attribute in force.
        bool cheap = true;
        for (int g = col_; g < c; ++g)
          if (now[g - 1].attr != attr_) cheap = false;
        if (cheap) {
          for (int g = col_; g < c; ++g) append_glyph(out, now[g - 1].ch, glyphs_);
          col_ = c;
        }
      }
      move_to(r, c, out);
      set_attr(cell.attr, out);
      append_glyph(out, cell.ch, glyphs_);
      // Recorded as soon as it is written, so that shown_ keeps matching the output.
      was[c - 1] = cell;
      // With autowrap off the cursor stays on the last column after writing it.
      col_ = c < kScreenCols ? c + 1 : -1;
    }
  }
  if (screen.cursor_visible) {
    // The cursor is moved before it is made visible, so it does not appear at the last cell drawn.
    move_to(screen.cursor_row, screen.cursor_col, out);
    if (cursor_shown_ != 1) out += "\x1b[?25h";
    cursor_shown_ = 1;
  } else if (cursor_shown_ != 0) {
    out += "\x1b[?25l";
    cursor_shown_ = 0;
  }
  shown_.cursor_visible = screen.cursor_visible;
  shown_.cursor_row = screen.cursor_row;
  shown_.cursor_col = screen.cursor_col;
  valid_ = true;
}

}  // namespace talloway
