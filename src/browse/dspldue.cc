// DSPLDUE: the maintenance-due date prompt. Asks for DUEDATE (required, kept for the
// rest of the run), then shows DSPTABDUE with ACTION 2; leaving the table leaves the
// prompt too.
#include "browse/tables.h"
#include "browse/window_items.h"
#include "domain/shared_vars.h"
#include "screen/accept.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {
namespace {

using namespace browse_items;

constexpr auto kTop = top_line<44>();
constexpr auto kSeparator = separator_line<44>();
constexpr auto kBottom = bottom_line<44>();

constexpr auto kItems = [] {
  ItemList<24> l;
  l.text(1, 1, kTop.view(), 0x10);
  l.sides(2, 2, 44, 0x10);
  l.text(3, 1, kSeparator.view(), 0x10);
  l.sides(4, 6, 44, 0x10);
  l.text(7, 1, kBottom.view(), 0x10);
  l.text(2, 13, "MAINTENANCE DUE DATE");
  l.text(5, 15, "Date:");
  l.no_picture(5, 20);  // field 1
  Item date;            // field 2: DUEDATE through D1, required
  date.kind = ItemKind::Entry;
  date.row = 5;
  date.col = 22;
  date.attr = -1;
  date.highlight = 0x70;
  date.var = var(DUEDATE);
  date.pic = pic_date();
  date.flags = F_REQUIRED;
  l.add(date);
  l.no_picture(5, 30);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{7, 44, 0x1e, 0, kItems.span()};

}  // namespace

void DSPLDUE() {
  Window window(kScreen);
  hide_cursor();
  display();
  for (;;) {
    clear_alerts();
    alert_key(KEY_CTRL_ENTER);
    alert_key(KEY_CTRL_ESC);
    accept();
    const int key = key_code();
    if (key == KEY_CTRL_ESC) return;
    if (key == KEY_CTRL_ENTER) {
      update();
      select(completed_field());
      start_completion_pass();
      continue;
    }
    switch (completed_field()) {
      case 1:
        if (key == KEY_ESC) return;
        break;
      case 3:
        ACTION = 2;
        DSPTABDUE();
        return;
      default:
        break;
    }
  }
}

}  // namespace talloway
