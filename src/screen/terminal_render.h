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

namespace talloway {

enum class ColourMode : std::uint8_t {
  Ansi16,      // SGR 30-37/90-97 and 40-47: the nearest of the terminal's 16 colours
  TrueColour,  // SGR 38;2 and 48;2 with the PC palette
};

// The colour mode a terminal described by COLORTERM supports.
ColourMode colour_mode_from_env(const char* colorterm);

// The PC colour number as the ANSI colour index (red and blue bits swapped).
int pc_to_ansi(int colour);
// The PC palette: 0xRRGGBB of each of the 16 colours.
std::uint32_t pc_rgb(int colour);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColourMode mode = ColourMode::Ansi16) : mode_(mode) {}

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
  bool valid_ = false;
  CellScreen shown_{};
  int attr_ = -1;         // colours in force on the terminal, -1 when not known
  int row_ = -1;          // where the terminal's cursor is, -1 when not known
  int col_ = -1;
  int cursor_shown_ = -1; // 1 shown, 0 hidden, -1 not known
};

}  // namespace talloway
