// MAIN_MENU: the main menu, from which every function is reached. It shows the title
// screen once over itself; its return ends the program.
#include "browse/tables.h"
#include "screen/accept.h"
#include "shell/menu.h"
#include "screen/window_items.h"
#include "shell/shell.h"

namespace talloway {
namespace {

using namespace window_items;

Str<32> g_choice;  // the menu field's text variable

constexpr FrameLine<45> kTop("╔", "═", "╗");
constexpr FrameLine<45> kRule("╟", "─", "╫");
constexpr FrameLine<45> kSeparator("╠", "═", "╣");
constexpr FrameLine<45> kBottom("╚", "═", "╝");

constexpr auto kItems = [] {
  ItemList<32> l;
  l.text(1, 1, kTop.view(), 0x50);
  l.repeated_sides(2, 2, 45, 0x50);
  l.text(3, 1, kRule.view(), 0x50);
  l.repeated_sides(4, 4, 45, 0x50);
  l.text(5, 1, kSeparator.view(), 0x50);
  l.repeated_sides(6, 20, 45, 0x50);
  l.text(21, 1, kBottom.view(), 0x50);
  l.area(2, 18, 1, 12, 0x5b);
  l.text(2, 20, "TALLOWAY");
  l.area(4, 10, 1, 27, 0x5e);
  l.text(4, 12, "* * *  MAIN MENU  * * *");
  l.area(6, 5, 15, 37, 0x70);
  l.guards_and_menu(4, 35, g_choice);
  l.menu_item(7, 9, " A. Maintenance Transactions ");
  l.menu_item(9, 9, " B. Equipment File           ");
  l.menu_item(11, 9, " C. Maintenance File         ");
  l.menu_item(13, 9, " D. Descriptions File        ");
  l.menu_item(15, 9, " E. Locations                ");
  l.menu_item(17, 9, " F. Reports                  ");
  l.menu_item(19, 9, " G. Exit                     ");
  return l;
}();

constexpr ScreenDef kScreen{21, 45, 0x50, 0, kItems.span()};

constexpr MenuAction kActions[] = {TRANSENTRY, MASTFIL, MAINTFILE, DESCRFILE,
                                   LOCTABL,    RPTMENU, nullptr};

// The title screen over the menu. Whichever key left it (Esc, Ctrl+Esc included), it
// only uncovers the menu: its last key must not reach the menu's guard fields, which
// would take an Esc as the user backing out of the menu and end the program.
void show_title() {
  TITLE();
  clear_key_code();
}

}  // namespace

void MAIN_MENU() { run_menu({kScreen, g_choice, kActions, show_title}); }

}  // namespace talloway
