// DSPTABDUE: the schedules due by DUEDATE, PLXAINT in the order of MNT:MASTNDX,
// 18 rows, no locator, form UPDMAINT. The one-record reading routines pass over the
// schedules that are not due (due_rules.h); the first page is built when field 1
// completes. Called only from DSPLDUE, with ACTION 2.
#include "domain/due_rules.h"
#include "browse/table_def.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "screen/window_items.h"
#include "domain/records.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr auto kTop = top_line<78>();
constexpr auto kSeparator = separator_line<78>();
constexpr auto kBottom = bottom_line<78>();

constexpr auto kItems = [] {
  ItemList<64> l;
  l.area(2, 25, 1, 31, 0x5b);  // under the title
  l.area(5, 3, 18, 74, 0x70);  // the table area
  l.text(1, 1, kTop.view(), 0x50);
  l.sides(2, 3, 78, 0x50);
  l.text(4, 1, kSeparator.view(), 0x50);
  l.sides(5, 22, 78, 0x50);
  l.text(23, 1, kBottom.view(), 0x50);
  l.text(2, 30, "SCHEDULED MAINTENANCE");
  l.text(3, 4, "EQPT#   NAME                 DESCRIPTION          DAYS   LAST      DUE");
  l.no_picture(3, 50);         // field 1
  l.no_picture(3, 50);         // field 2
  l.list(5, 3, 18, 74, g_table_rows.due);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{23, 78, 0x5e, 0, kItems.span()};

constexpr BrowseColumn kColumns[] = {
    {4, BROWSE_FIELD(MntRecord, MASTNO), pic_text(7)},
    {12, BROWSE_FIELD(MntRecord, NAME), pic_text(20)},
    {33, BROWSE_FIELD(MntRecord, MDESC), pic_text(20)},
    {54, BROWSE_FIELD(MntRecord, DYINTERVL), pic_count(4)},
    {59, BROWSE_FIELD(MntRecord, LAST), pic_date()},
    {68, BROWSE_FIELD(MntRecord, NEXT), pic_date()},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(MntRecord, MASTNO), BROWSE_FIELD(MntRecord, DESCNO)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

bool read_forward() { return due_forward(MNT.NEXT); }
bool read_backward() { return due_backward(MNT.NEXT); }

const TableDef kTable{
    .screen = &kScreen,
    .file = &PLXAINT,
    .record_buffer = &MNT,
    .key = &MNT_MASTNDX,
    .page_size = 18,
    .area_cols = 74,
    .current_row = &g_table_rows.due,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .form = UPDMAINT,
    .forward_filter = read_forward,
    .backward_filter = read_backward,
    .page_on_first_field = true,
};

}  // namespace

void DSPTABDUE() { run_browse_table(kTable); }

}  // namespace talloway
