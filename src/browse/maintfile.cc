// MAINTFILE: the maintenance schedules, PLXAINT in the order of MNT:MASTNDX
// (equipment number, description number), 17 rows, locator on the equipment number,
// form UPDMAINT.
#include "browse/table_def.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "screen/window_items.h"
#include "domain/records.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr auto kTop = top_line<76>();
constexpr auto kSeparator = separator_line<76>();
constexpr auto kBottom = bottom_line<76>();

constexpr auto kItems = [] {
  ItemList<64> l;
  l.area(2, 29, 1, 20, 0x39);  // under the title
  l.area(2, 3, 1, 8, 0x39);    // under "Locator:"
  // 17 rows from row 5 end at row 21, just above the bottom line on row 22. A different page size
  // means moving that line, the sides, the list item and the screen height as well.
  l.area(5, 3, 17, 72, 0x70);  // the table area
  l.text(1, 1, kTop.view(), 0x30);
  l.sides(2, 3, 76, 0x30);
  l.text(4, 1, kSeparator.view(), 0x30);
  l.sides(5, 21, 76, 0x30);
  l.text(22, 1, kBottom.view(), 0x30);
  l.text(2, 3, "Locator:");
  l.text(2, 31, "MAINTENANCE FILE");
  l.text(3, 3, "EQPT#   NAME                 DESCRIPTION          DAYS   LAST     NEXT");
  // Seven places, the width of the equipment number column. Columns 12 to 18 are used, and
  // locator_col and locator_width in kTable repeat them.
  l.area(2, 12, 1, 7, 0x07);   // the locator
  l.no_picture(2, 19);         // field 1
  l.no_picture(2, 19);         // field 2
  l.list(5, 3, 17, 72, g_table_rows.schedules);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{22, 76, 0x3e, 0, kItems.span()};

constexpr BrowseColumn kColumns[] = {
    {3, BROWSE_FIELD(MntRecord, MASTNO), pic_text(7)},
    {11, BROWSE_FIELD(MntRecord, NAME), pic_text(20)},
    {32, BROWSE_FIELD(MntRecord, MDESC), pic_text(20)},
    {53, BROWSE_FIELD(MntRecord, DYINTERVL), pic_count(4)},
    {58, BROWSE_FIELD(MntRecord, LAST), pic_date()},
    {67, BROWSE_FIELD(MntRecord, NEXT), pic_date()},
};
// DESCNO is not shown in a column, but each page entry must keep it: one piece of equipment can
// have several schedules, and MASTNO alone would not tell them apart.
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(MntRecord, MASTNO), BROWSE_FIELD(MntRecord, DESCNO)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

// DSPTABDUE reads the same file through the same MNT buffer and key, but with filters that pass
// over schedules not due. This table sets no filter and has its own row variable. HISTTABL copies
// the equipment number out of the pointer it is given, so side_field must name a field as long as
// its seven-character copy.
const TableDef kTable{
    .screen = &kScreen,
    .file = &PLXAINT,
    .record_buffer = &MNT,
    .key = &MNT_MASTNDX,
    .page_size = 17,
    .area_cols = 72,
    .current_row = &g_table_rows.schedules,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .locator_row = 2,
    .locator_col = 12,
    .locator_width = 7,
    .locator_field = BROWSE_FIELD(MntRecord, MASTNO),
    .form = UPDMAINT,
    .side_table = HISTTABL,
    .side_field = BROWSE_FIELD(MntRecord, MASTNO),
};

}  // namespace

void MAINTFILE() { run_browse_table(kTable); }

}  // namespace talloway
