// Windows and the screen operations the procedures use. A procedure opens at most one
// window (Window, for the time of its call); the windows form a stack that follows
// the calls; closing a window puts back exactly what it covered. The current position
// (row, column, width) is set by show, blank, scroll and the accept cycle; new
// windows are placed from it.
#pragma once
#include <string>
#include <string_view>

#include "screen/screen_def.h"

namespace talloway {

namespace screen_detail {
struct OpenWindow;
}

class Window {
 public:
  // open window: place, save what it covers, fill, draw items, field 1 selected,
  // key code 0.
  explicit Window(const ScreenDef& def);
  // close window: the saved part of the screen is put back.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int top() const;    // screen row of the window's row 1
  int left() const;   // screen column of the window's column 1

 private:
  screen_detail::OpenWindow* w_;
};

void hide_cursor();
void place_cursor(int row, int col);   // screen row and column

// Screen positions below are screen rows and columns (from 1), not window-relative,
// unless the name says so.
void blank();                                       // the whole screen
void blank(int row, int col, int rows, int cols);
void show(int row, int col, std::string_view cp437_text);
void scroll(int row, int col, int rows, int cols, int n);  // n > 0 up, n < 0 down
std::string centre(std::string_view text, int width);
void set_colours(int fg, int bg);   // force colours for show, blank, scroll
void unset_colours();

int peek_key();   // first waiting key, 0 when none; the key stays waiting
int read_key();   // waits for a key; it becomes the key code

void beep();                 // the procedures' beep (about 110 ms)
void field_beep();           // the fields' and the stop box's beep (160 ms)

// Makes the terminal show the screen as it is now (the accept cycle and read_key
// do this before waiting).
void refresh();

// The program-stop box with message. Enter or Ctrl+Enter return (key code unchanged);
// Esc, Ctrl+Esc or Ctrl+Q end the program with exit code 0.
void program_stop(std::string_view message);

// The program-stop box for a failure that may pass (the database server lost): the
// message, what the server said under it, and "Press Esc to quit program, Enter to
// retry". True on Enter (try again); false on Esc, Ctrl+Esc or Ctrl+Q, and the caller
// then ends the program through the fatal path. enter_does names what Enter does
// ("wait" for a server that has not answered yet).
bool program_stop_retry(std::string_view message, std::string_view detail, std::string_view enter_does = "retry");

// Ctrl+Break: when a press is pending, shows the program-stop box with "Ctrl-Break".
void check_break();

// The current position.
struct Position { int row, col, width; };
Position current_position();
void set_current_position(int row, int col, int width);

// Where a window of rows x cols opens from a current position: its top row and left
// column on the screen.
struct Placement { int top, left; };
Placement place_window(Position from, int rows, int cols);

// Puts the screen layer back to its start-up state: a blank screen in light grey on
// black, the cursor hidden, no window open (none may be), the current position row
// 1, column 1, width 80, no forced colours, no alerted keys, key code 0. For the
// start of a program run and between in-process tests.
void reset_screen();

}  // namespace talloway
