// MASTFIL: the equipment table, PLXAST in the order of PLX:MNTNDX (equipment
// number), 18 rows, locator on the equipment number, form UPDMAST.
#include "browse/table_def.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "screen/window_items.h"
#include "domain/records.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr auto kTop = top_line<70>();
constexpr auto kSeparator = separator_line<70>();
constexpr auto kBottom = bottom_line<70>();

constexpr auto kItems = [] {
  ItemList<64> l;
  l.area(3, 2, 1, 68, 0x2e);   // the heading row
  // Rows 5 to 22 and columns 3 to 68, one row more than the schedule table, so the bottom line is
  // on row 23 and the screen is 23 rows high.
  l.area(5, 3, 18, 66, 0x70);  // the table area
  l.area(2, 3, 1, 8, 0x29);    // under "Locator:"
  l.area(2, 30, 1, 16, 0x29);  // under the title
  l.text(1, 1, kTop.view(), 0x20);
  l.sides(2, 3, 70, 0x20);
  l.text(4, 1, kSeparator.view(), 0x20);
  l.sides(5, 22, 70, 0x20);
  l.text(23, 1, kBottom.view(), 0x20);
  l.text(2, 3, "Locator:");
  l.text(2, 30, "EQUIPMENT FILE");
  l.text(3, 3, "EQPT#   NAME                 SERIAL NO.      PUR-DATE   ORIG-COST");
  // The locator fills columns 12 to 18; fields 1 and 2 follow at column 19. Moving it means
  // changing the locator members of kTable too.
  l.area(2, 12, 1, 7, 0x07);   // the locator
  l.no_picture(2, 19);         // field 1
  l.no_picture(2, 19);         // field 2
  l.list(5, 3, 18, 66, g_table_rows.equipment);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{23, 70, 0x2f, 0, kItems.span()};

// Screen columns here are absolute, not relative to the area. The cost takes 12 places from column
// 57 and ends at column 68, the last column of the area, so a wider picture would need a wider
// area and frame.
constexpr BrowseColumn kColumns[] = {
    {3, BROWSE_FIELD(PlxRecord, MASTNO), pic_text(7)},
    {11, BROWSE_FIELD(PlxRecord, NAME), pic_text(20)},
    {32, BROWSE_FIELD(PlxRecord, SERNO), pic_text(15)},
    {48, BROWSE_FIELD(PlxRecord, PURDAT), pic_date()},
    {57, BROWSE_FIELD(PlxRecord, COST), pic_money(12)},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(PlxRecord, MASTNO)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

// The locator, the key and the side table all work on MASTNO. HISTTABL uses that number to limit
// the history to one piece of equipment, so side_field must stay the equipment number and not
// another shown field.
const TableDef kTable{
    .screen = &kScreen,
    .file = &PLXAST,
    .record_buffer = &PLX,
    .key = &PLX_MNTNDX,
    .page_size = 18,
    .area_cols = 66,
    .current_row = &g_table_rows.equipment,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .locator_row = 2,
    .locator_col = 12,
    .locator_width = 7,
    .locator_field = BROWSE_FIELD(PlxRecord, MASTNO),
    .form = UPDMAST,
    .side_table = HISTTABL,
    .side_field = BROWSE_FIELD(PlxRecord, MASTNO),
};

}  // namespace

void MASTFIL() { run_browse_table(kTable); }

}  // namespace talloway
