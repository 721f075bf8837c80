// RPTMENU: the reports menu, its items in two columns (item order alternates between
// the columns), Exit centred below them.
#include "shell/menu.h"
#include "shell/menu_items.h"
#include "browse/tables.h"
#include "reports/reports.h"
#include "shell/shell.h"

namespace talloway {
namespace {

using namespace shell_items;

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
  sides(l, 2, 2, 64, 0x20);
  l.text(3, 1, kSeparator.view(), 0x20);
  sides(l, 4, 12, 64, 0x20);
  l.text(13, 1, kBottom.view(), 0x20);
  l.text(2, 23, "* * *  REPORTS  * * *");
  guards_and_menu(l, 2, 44, g_choice);
  menu_item(l, 5, 4, " A. Print Maint Due        ");
  menu_item(l, 5, 36, " G. Equipment Listing      ");
  menu_item(l, 6, 4, " B. Display Maint Due      ");
  menu_item(l, 6, 36, " H. Inventory by Location  ");
  menu_item(l, 7, 4, " C. Detailed Costs         ");
  menu_item(l, 7, 36, " I. Inventory Values       ");
  menu_item(l, 8, 4, " D. Summary Costs          ");
  menu_item(l, 8, 36, " J. Maint File Listing     ");
  menu_item(l, 9, 4, " E. Detailed Costs by Type ");
  menu_item(l, 9, 36, " K. Description List       ");
  menu_item(l, 10, 4, " F. Summary Costs by Type  ");
  menu_item(l, 10, 36, " L. Location Listing       ");
  menu_item(l, 11, 28, " X. Exit                  ");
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
