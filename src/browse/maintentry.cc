// MAINTENTRY: the maintenance entries waiting to be processed, TRANS in the order of
// TRN:TRNNDX (equipment number, description number; duplicates in record-number
// order), 18 rows, locator on the equipment number, form UPDENTRIES.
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
  l.area(2, 30, 1, 22, 0x1b);  // under the title
  l.area(2, 3, 1, 8, 0x1b);    // under "Locator:"
  l.area(5, 3, 18, 74, 0x70);  // the table area
  l.text(1, 1, kTop.view(), 0x1e);
  l.sides(2, 3, 78, 0x1e);
  l.text(4, 1, kSeparator.view(), 0x1e);
  l.sides(5, 22, 78, 0x1e);
  l.text(23, 1, kBottom.view(), 0x1e);
  l.text(2, 3, "Locator:");
  l.text(2, 31, "MAINTENANCE ENTRIES");
  l.text(3, 3, "EQPT#   NAME                 DESCRIPTION            DATE   REFERENCE");
  l.area(2, 12, 1, 7, 0x07);   // the locator
  l.no_picture(2, 19);         // field 1
  l.no_picture(2, 19);         // field 2
  l.list(5, 3, 18, 74, g_table_rows.entries);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{23, 78, 0x1e, 0, kItems.span()};

constexpr BrowseColumn kColumns[] = {
    {3, BROWSE_FIELD(TrnRecord, MASTNO), pic_text(7)},
    {11, BROWSE_FIELD(TrnRecord, MNAME), pic_text(20)},
    {32, BROWSE_FIELD(TrnRecord, MDESC), pic_text(20)},
    {53, BROWSE_FIELD(TrnRecord, DAT), pic_date()},
    {62, BROWSE_FIELD(TrnRecord, REF), pic_text(15)},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(TrnRecord, MASTNO), BROWSE_FIELD(TrnRecord, DESCNO)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

const TableDef kTable{
    .screen = &kScreen,
    .file = &TRANS,
    .record_buffer = &TRN,
    .key = &TRN_TRNNDX,
    .page_size = 18,
    .area_cols = 74,
    .current_row = &g_table_rows.entries,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .locator_row = 2,
    .locator_col = 12,
    .locator_width = 7,
    .locator_field = BROWSE_FIELD(TrnRecord, MASTNO),
    .form = UPDENTRIES,
};

}  // namespace

void MAINTENTRY() { run_browse_table(kTable); }

}  // namespace talloway
