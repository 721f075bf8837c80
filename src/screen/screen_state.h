// The screen layer's own state, shared by its files (not for procedures): the stack
// of open windows with the accept state of each, and the state all windows share
// (key code, alerted keys, forced colours, current position, the editing mode last
// used). Invariants: the stack follows the procedures' calls (the top is the window
// the screen operations refer to); each open window keeps exactly the cells, cursor
// and current position it covered when it opened, and puts them back when it closes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/cells.h"
#include "screen/screen_def.h"
#include "screen/window.h"

namespace talloway::screen_detail {

// A menu item as placed on the screen.
struct MenuItemState {
  int item;                 // index in the definition
  int row, col, width;      // screen position
  std::uint8_t attr, highlight;
  std::string text;         // code page 437, padded to width
};

// One numbered field of an open window.
struct FieldState {
  int item;                 // index in the definition
  ItemKind kind;
  int row, col;             // screen position of the field (list: its first row)
  int width;                // columns it shows (entry: its display width)
  std::uint8_t attr, highlight;
  bool visited = false;
  std::string shown;        // entry field: what it shows, picture width, code page 437
  std::vector<MenuItemState> items;   // menu field
  int bar = -1;             // menu field: the item the bar is drawn on, -1 none
};

struct OpenWindow {
  const ScreenDef* def = nullptr;
  int top = 1, left = 1, rows = 0, cols = 0;
  // What the window covers (clipped to the screen), and the state it replaced.
  int save_top = 1, save_left = 1, save_rows = 0, save_cols = 0;
  std::vector<Cell> saved;
  bool saved_cursor_visible = false;
  int saved_cursor_row = 1, saved_cursor_col = 1;

  std::vector<FieldState> fields;   // field n is fields[n - 1]
  int selected = 1;                 // may be fields.size() + 1: none after the last
  int completed = 0;
  bool pass = false;
  int chosen = 0;

  const Item& item(const FieldState& f) const { return def->items[f.item]; }
  int count() const { return static_cast<int>(fields.size()); }
};

struct SharedState {
  std::vector<OpenWindow*> stack;
  int key_code = 0;
  struct Alert { int first, last; };
  std::vector<Alert> alerts;        // at most 16
  bool colours_forced = false;
  std::uint8_t forced_attr = 0x07;
  Position position{1, 1, 80};
  bool insert_mode = false;         // the editing mode last used
  bool list_found_no_row = false;   // the last accept ended on a list with every row empty
};

SharedState& state();
OpenWindow* top_window();           // nullptr when no window is open

// Cells, clipped to the screen.
bool on_screen(int row, int col);
void put_char(int row, int col, std::uint8_t ch);
void put_attr(int row, int col, std::uint8_t attr);
void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);
std::uint8_t attr_at(int row, int col);   // 0x07 off the screen
// Writes code page 437 text in one colour ('\0' characters leave the cell alone).
void put_text(int row, int col, std::string_view cp437, std::uint8_t attr);

// Foreground and background swapped: old fg's low three bits become the background,
// the old background the foreground, the blink bit stays, intensity is dropped.
std::uint8_t swap_colours(std::uint8_t attr);

// Waits for a key as accept does: shows the screen, acts on a pending Ctrl+Break,
// reads one key and makes it the key code.
int wait_key();
bool is_alerted(int key);

// How a field's handler ended.
enum class FieldEnd { Forward, Backward, Alerted };

FieldEnd run_entry(OpenWindow& w, FieldState& f);
FieldEnd run_menu(OpenWindow& w, FieldState& f);
FieldEnd run_list(OpenWindow& w, FieldState& f);
FieldEnd run_pause(OpenWindow& w, FieldState& f);

// Entry fields: the text a variable shows through the field's picture, drawing the
// field, and reading a shown text back into the variable (false: the text holds no
// value the field can take, or a required field is blank or zero).
std::string entry_text(const Item& it);
void draw_entry(const FieldState& f, const Item& it, bool editing, int offset = 0);
bool store_entry(const Item& it, const std::string& shown, bool check_required);
int picture_width(const Item& it);

// Menus: draws an item with or without the bar; update copies the text of the
// item under the bar into the menu's variable.
void draw_menu_item(const MenuItemState& m, bool highlighted);
void update_menu(const OpenWindow& w, const FieldState& f);

// The stop box with an exact message line (already quoted or not).
// The box; with retry, detail under the message and Esc returns false instead of
// ending the program, and the last line says Enter does enter_does. True on Enter.
bool stop_box(std::string_view message_line, std::string_view detail, bool retry,
              std::string_view enter_does = "retry");

}  // namespace talloway::screen_detail
