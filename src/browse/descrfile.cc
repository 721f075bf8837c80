// DESCRFILE: the maintenance descriptions, DESCFIL in the order of DSC:DSCRNDX
// (description number), 18 rows, a 3-character locator, form UPDDESC.
#include "browse/table_def.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "screen/window_items.h"
#include "domain/records.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

// Namespace scope gives the three frame lines static storage, so the views that kItems takes of
// them stay valid.
constexpr auto kTop = top_line<29>();
constexpr auto kSeparator = separator_line<29>();
constexpr auto kBottom = bottom_line<29>();

constexpr auto kItems = [] {
  ItemList<64> l;
  // Rows 4 to 21 and columns 3 to 27. The second pair of sides, the list item and kTable's
  // page_size and area_cols repeat this geometry, so change them together.
  l.area(4, 3, 18, 25, 0x70);  // the table area
  l.text(1, 1, kTop.view(), 0x60);
  l.sides(2, 2, 29, 0x60);
  l.text(3, 1, kSeparator.view(), 0x60);
  l.sides(4, 21, 29, 0x60);
  l.text(22, 1, kBottom.view(), 0x60);
  l.text(2, 3, "LOC:");
  l.text(2, 16, "DESCRIPTIONS");
  // Must agree with locator_row, locator_col and locator_width in kTable. The locator takes
  // columns 8 to 10, and fields 1 and 2 sit right after it at column 11.
  l.area(2, 8, 1, 3, 0x07);    // the locator
  l.no_picture(2, 11);         // field 1
  l.no_picture(2, 11);         // field 2
  l.list(4, 3, 18, 25, g_table_rows.descriptions);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{22, 29, 0x6b, 0, kItems.span()};

// The description takes 20 places from column 8, so it ends at column 27, the last column of the
// table area.
constexpr BrowseColumn kColumns[] = {
    {3, BROWSE_FIELD(DscRecord, DESCNO), pic_text(3)},
    {8, BROWSE_FIELD(DscRecord, DSCDESC), pic_text(20)},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(DscRecord, DESCNO)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

const TableDef kTable{
    .screen = &kScreen,
    .file = &DESCFIL,
    .record_buffer = &DSC,
    .key = &DSC_DSCRNDX,
    .page_size = 18,
    .area_cols = 25,
    .current_row = &g_table_rows.descriptions,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .locator_row = 2,
    .locator_col = 8,
    .locator_width = 3,
    .locator_field = BROWSE_FIELD(DscRecord, DESCNO),
    .form = UPDDESC,
};

}  // namespace

void DESCRFILE() { run_browse_table(kTable); }

}  // namespace talloway
