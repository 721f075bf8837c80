// The menu procedure shape shared by MAIN_MENU, TRANSENTRY and RPTMENU: a window whose
// fields are two invisible guard fields and a menu, and the loop that accepts it and
// calls the procedure of the chosen item.
//
// Invariant of every menu window definition: field 1 and field 2 are entry fields
// without picture, field 3 is the menu with its items in item-number order.
#pragma once
#include <span>

#include "base/text.h"
#include "screen/screen_def.h"

namespace talloway {

// What an item does: call a procedure, or leave the menu (nullptr).
using MenuAction = void (*)();

struct MenuProcedure {
  const ScreenDef& screen;
  Str<32>& choice;                      // the menu field's text variable
  std::span<const MenuAction> actions;  // by item number - 1
  MenuAction before_loop = nullptr;     // MAIN_MENU: the title screen
};

// Opens the window, hides the cursor, blanks the choice (the bar starts on item 1),
// runs before_loop, then loops until Esc backs out, Ctrl+Esc or a leaving item.
void run_menu(const MenuProcedure& menu);

}  // namespace talloway
