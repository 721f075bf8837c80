// The menu loop.
#include "shell/menu.h"

#include "screen/accept.h"
#include "screen/accept_loop.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {

void run_menu(const MenuProcedure& menu) {
  Window window(menu.screen);
  hide_cursor();
  menu.choice.clear();
  if (menu.before_loop) menu.before_loop();
  for (;;) {
    accept_screen();
    // Tested before the field switch, so Ctrl+Esc leaves whichever field was completed.
    if (key_code() == KEY_CTRL_ESC) return;
    if (key_code() == KEY_CTRL_ENTER) {
      accept_whole_screen();
      continue;
    }
    switch (completed_field()) {
      case 1:
        if (key_code() == KEY_ESC) return;
        break;
      case 2:
        // Esc steps back to field 1, where Esc leaves the menu; any other key steps on to field 3,
        // the menu.
        select_relative(key_code() == KEY_ESC ? -1 : 1);
        break;
      case 3: {
        int n = chosen_item();
        // Item numbers start at 1; one outside the table only accepts the screen again.
        if (n < 1 || n > static_cast<int>(menu.actions.size())) break;
        MenuAction action = menu.actions[n - 1];
        // In MAIN_MENU, item 7 gives actions[6], the nullptr that leaves.
        if (!action) return;
        action();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace talloway
