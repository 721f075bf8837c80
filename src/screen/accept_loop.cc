// The accept loops shared by the menus, tables, forms and prompts.
#include "screen/accept_loop.h"

#include "screen/accept.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {
namespace {

bool is_field(ItemKind k) {
  return k == ItemKind::Entry || k == ItemKind::NoPicture || k == ItemKind::Pause ||
         k == ItemKind::Menu || k == ItemKind::List;
}

// The count has to agree with the field numbers of accept(), because run_prompt() compares it with
// completed_field().
int field_count(const ScreenDef& def) {
  int n = 0;
  for (const Item& it : def.items) n += is_field(it.kind) ? 1 : 0;
  return n;
}

}  // namespace

void accept_screen(int also_alerted) {
  clear_alerts();
  alert_key(KEY_CTRL_ESC);
  alert_key(KEY_CTRL_ENTER);
  if (also_alerted != 0) alert_key(also_alerted);
  accept();
}

void accept_whole_screen() {
  update();
  // accept() left the field after the completed one selected: Ctrl+Enter in field 2 leaves 3, and
  // this goes back to 2. select() ends a pass, so it must come before start_completion_pass().
  select(completed_field());
  start_completion_pass();
}

void run_prompt(const Prompt& prompt) {
  const int last = field_count(prompt.screen);
  Window window(prompt.screen);
  hide_cursor();
  if (prompt.before_display) prompt.before_display();
  display();
  for (;;) {
    accept_screen();
    const int key = key_code();
    if (key == KEY_CTRL_ESC) return;
    if (key == KEY_CTRL_ENTER) {
      accept_whole_screen();
      continue;
    }
    const int field = completed_field();
    // Esc in field 2 moves accept() back to field 1, which has no picture and completes at once,
    // so Esc is still the key code here.
    if (field == 1 && key == KEY_ESC) return;
    if (field == last && last > 1) {
      if (prompt.done) prompt.done();
      return;
    }
  }
}

}  // namespace talloway
