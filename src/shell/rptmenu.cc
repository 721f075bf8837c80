// RPTMENU: the reports menu, its items in two columns (item order alternates between
// the columns), Exit centred below them.
#include "shell/menu.h"
#include "screen/window_items.h"
#include "browse/tables.h"
#include "reports/reports.h"
#include "shell/shell.h"

namespace talloway {
namespace {

using namespace window_items;

Str<32> g_choice;

constexpr FrameLine<64> kTop("╔", "═", "╗");
constexpr FrameLine<64> kSeparator("╠", "═", "╣");
constexpr FrameLine<64> kBottom("╚", "═", "╝");

constexpr auto kItems = [] {
  ItemList<32> l;
  l.area(2, 20, 1, 28, 0x2e);
  l.area(4, 3, 10, 60, 0x70);
  l.area(4, 63, 10, 1, 0x20);
  // The frame is drawn over the colour areas (the bottom row crosses them).
  l.text(1, 1, kTop.view(), 0x20);
  l.repeated_sides(2, 2, 64, 0x20);
  l.text(3, 1, kSeparator.view(), 0x20);
  l.repeated_sides(4, 12, 64, 0x20);
  l.text(13, 1, kBottom.view(), 0x20);
  l.text(2, 23, "* * *  REPORTS  * * *");
  l.guards_and_menu(2, 44, g_choice);
  l.menu_item(5, 4, " A. Print Maint Due        ");
  l.menu_item(5, 36, " G. Equipment Listing      ");
  l.menu_item(6, 4, " B. Display Maint Due      ");
  l.menu_item(6, 36, " H. Inventory by Location  ");
  l.menu_item(7, 4, " C. Detailed Costs         ");
  l.menu_item(7, 36, " I. Inventory Values       ");
  l.menu_item(8, 4, " D. Summary Costs          ");
  l.menu_item(8, 36, " J. Maint File Listing     ");
  l.menu_item(9, 4, " E. Detailed Costs by Type ");
  l.menu_item(9, 36, " K. Description List       ");
  l.menu_item(10, 4, " F. Summary Costs by Type  ");
  l.menu_item(10, 36, " L. Location Listing       ");
  l.menu_item(11, 28, " X. Exit                  ");
  return l;
}();

constexpr ScreenDef kScreen{13, 64, 0x2f, 0, kItems.span()};

// By item number: the two columns alternate.
constexpr MenuAction kActions[] = {MANDUE,   LSTMAST,  DSPLDUE,   PRMASLOC, PRMNTCOS,
                                   PRVALRPT, PRSUMCOS, MNTLIST,   TYPERPT,  DSCLIST,
                                   SUMTYPRPT, PRLOCTN, nullptr};

}  // namespace

void RPTMENU() { run_menu({kScreen, g_choice, kActions}); }

}  // namespace talloway
