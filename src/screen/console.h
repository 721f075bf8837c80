// Console: what the program needs of the terminal, the keyboard and the speaker.
// The real one drives a Linux terminal; tests use a headless one with scripted keys.
#pragma once
#include "screen/cells.h"

namespace talloway {

class Console {
 public:
  virtual ~Console() = default;
  // Makes the terminal show the screen (only what changed needs to be sent).
  virtual void present(const CellScreen& screen) = 0;
  // Waits for one key press and returns its code (keys.h). Returns 0 when a
  // Ctrl+Break press ends the wait (take_break() is then true); the screen layer
  // shows the stop box and reads again.
  virtual int read_key() = 0;
  // The code of the first key waiting in the type-ahead buffer, 0 when none; the key
  // stays waiting.
  virtual int peek_key() = 0;
  // Sounds the beep for about the given time.
  virtual void beep(int milliseconds) = 0;
  // True once for each Ctrl+Break (Ctrl+C) press since the last call.
  virtual bool take_break() = 0;
};

// The console in use; set once at start-up (or by a test).
Console& console();
void set_console(Console* console);

}  // namespace talloway
