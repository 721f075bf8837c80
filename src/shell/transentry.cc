// TRANSENTRY: the maintenance entries menu (keying in entries, printing them, and
// processing them into the schedules).
#include "shell/menu.h"
#include "screen/window_items.h"
#include "browse/tables.h"
#include "process/procentry.h"
#include "reports/reports.h"
#include "shell/shell.h"

namespace talloway {
namespace {

using namespace window_items;

// Lays out a menu window of 12 rows by 31 columns as a compile-time item list and hands it to
// run_menu with the choice variable and the table of procedures.
Str<32> g_choice;

constexpr FrameLine<31> kTop("╔", "═", "╗");
constexpr FrameLine<31> kSeparator("╠", "═", "╣");
constexpr FrameLine<31> kBottom("╚", "═", "╝");

constexpr auto kItems = [] {
  ItemList<24> l;
  l.text(1, 1, kTop.view(), 0x1b);
  l.repeated_sides(2, 2, 31, 0x1b);
  l.text(3, 1, kSeparator.view(), 0x1b);
  l.repeated_sides(4, 11, 31, 0x1b);
  l.text(12, 1, kBottom.view(), 0x1b);
  l.text(2, 7, "MAINTENANCE ENTRIES");
  // Rows 4 to 11, between the separator and the bottom line: 27 columns from column 3, then column
  // 30 alone in another colour.
  l.area(4, 3, 8, 27, 0x70);
  l.area(4, 30, 8, 1, 0x13);
  l.guards_and_menu(2, 26, g_choice);
  l.menu_item(5, 4, " A. Entries              ");
  l.menu_item(6, 4, " B. Print Report by Name ");
  l.menu_item(7, 4, " C. Print Report by Ref  ");
  l.menu_item(8, 4, " D. Process Entries      ");
  l.menu_item(10, 4, "        E. Exit          ");
  return l;
}();

constexpr ScreenDef kScreen{12, 31, 0x1e, 0, kItems.span()};

// In the order of the menu items: A to D have a procedure each, E. Exit has nullptr. An item added
// or moved above needs the same change here.
constexpr MenuAction kActions[] = {MAINTENTRY, PRNTENTRY, REFREPT, PROCENTRY, nullptr};

}  // namespace

void TRANSENTRY() { run_menu({kScreen, g_choice, kActions}); }

}  // namespace talloway
