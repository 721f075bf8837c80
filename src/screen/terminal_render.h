// TerminalRenderer: turns the cell screen into the bytes that make a terminal show
// it. It keeps the frame the terminal shows now and sends only the cells that differ,
// only the colour parameters that change, and the cursor (shown only where placed).
//
// Invariant: after render(), shown() equals the screen rendered, and the bytes
// appended bring a terminal that showed the previous frame (or anything at all,
// after invalidate()) to that frame, the cursor included.
#pragma once
#include <cstdint>
#include <string>

#include "screen/cells.h"
#include "screen/terminal_charset.h"

namespace talloway {

enum class ColourMode : std::uint8_t {
  Ansi16,      // SGR 30-37/90-97 and 40-47: the nearest of the terminal's 16 colours
  TrueColour,  // SGR 38;2 and 48;2 with the PC palette
  Mono,        // no colour (NO_COLOR, --no-color): mono_style() of each attribute
};

// The monochrome form of a PC attribute, so that a highlight (a bar, a field being
// edited: the colours swapped, or a lighter background) still stands out:
//   reverse    the background is the lighter of the two base colours (the colours
//              without their intensity bit, by brightness: black, blue, red,
//              magenta, green, brown, cyan, grey); for the same base colour, when
//              the foreground is not the bright one. Swapping the colours of any
//              attribute therefore always swaps reverse video.
//   bold       a bright foreground (the intensity bit)
//   underline  a blue foreground, as the PC's monochrome adapter showed it
//   blink      the blink bit
struct MonoStyle {
  bool reverse, bold, underline, blink;
  bool operator==(const MonoStyle&) const = default;
};
MonoStyle mono_style(int attr);

// The colour mode a terminal described by COLORTERM supports.
ColourMode colour_mode_from_env(const char* colorterm);

// The PC colour number as the ANSI colour index (red and blue bits swapped).
int pc_to_ansi(int colour);
// The PC palette: 0xRRGGBB of each of the 16 colours.
std::uint32_t pc_rgb(int colour);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColourMode mode = ColourMode::Ansi16, GlyphSet glyphs = GlyphSet::Utf8)
      : mode_(mode), glyphs_(glyphs) {}

  // Appends to out what brings the terminal to screen.
  void render(const CellScreen& screen, std::string& out);
  // What the terminal shows is not known (start, resume, resize, a message written
  // over it): the next render redraws every cell.
  void invalidate() { valid_ = false; }
  const CellScreen& shown() const { return shown_; }
  ColourMode mode() const { return mode_; }

 private:
  void move_to(int row, int col, std::string& out);
  void set_attr(int attr, std::string& out);

  ColourMode mode_;
  GlyphSet glyphs_;
  bool valid_ = false;
  CellScreen shown_{};
  int attr_ = -1;         // colours in force on the terminal, -1 when not known
  int row_ = -1;          // where the terminal's cursor is, -1 when not known
  int col_ = -1;
  int cursor_shown_ = -1; // 1 shown, 0 hidden, -1 not known
};

}  // namespace talloway
