// The accept cycle of the open window and the operations around it. Every screen
// procedure loops: clear_alerts(); alert_key(KEY_CTRL_ESC); alert_key(KEY_CTRL_ENTER);
// accept(); then acts on key_code() and completed_field().
#pragma once
#include <string>

#include "screen/screen_def.h"

namespace talloway {

// Processes fields from the selected one until one completes forward or an alerted
// key is pressed.
void accept();
int completed_field();
int selected_field();
void select(int n);                 // 0 counts as 1; ends a completion pass
void select_relative(int k);        // the completed field plus k; ends a completion pass
void start_completion_pass();       // from the selected field; key code := 0
int key_code();
// The last accept completed a list at once, outside a completion pass, because every
// row under its bar was empty: no key was taken, and key_code() is still the one
// before. (A table whose records all show blank must not act on that key again.)
bool list_found_no_row();
void clear_key_code();             // key code := 0 (a child screen's last key is not the caller's)
int chosen_item();                  // item number chosen in the menu completed last, 0: none
void alert_key(int code);
void alert_range(int first, int last);
void clear_alerts();

void display();                     // show all fields' and display-only variables
void display(int first, int last);  // fields first..last
void update();                      // move what the fields show into their variables
                                    // (a menu's: the text of the item under its bar)
void update(int first, int last);

// Field geometry of the open window (screen coordinates).
struct FieldPos { int row, col; };
FieldPos field_position(int n);
int field_height(int n);

// Formats a variable through a picture (as a field or display-only variable shows it).
std::string format_value(const VarRef& v, const Picture& p);

}  // namespace talloway
