// LOCTABL: the locations, LOCATES in the order of LOC:LOCNDX, 18 rows, no locator
// (the cursor stays hidden), form UPDLOCS.
#include "browse/table_def.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "screen/window_items.h"
#include "domain/records.h"
#include "forms/forms.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr auto kTop = top_line<16>();
constexpr auto kSeparator = separator_line<16>();
constexpr auto kBottom = bottom_line<16>();

constexpr auto kItems = [] {
  ItemList<64> l;
  l.area(4, 3, 18, 12, 0x70);  // the table area
  l.text(1, 1, kTop.view(), 0x20);
  l.sides(2, 2, 16, 0x20);
  l.text(3, 1, kSeparator.view(), 0x20);
  l.sides(4, 21, 16, 0x20);
  l.text(22, 1, kBottom.view(), 0x20);
  l.text(2, 5, "LOCATION");
  l.no_picture(2, 13);         // field 1
  l.no_picture(2, 13);         // field 2
  // The list item and .current_row in kTable must name the same row variable, and its 18 rows must
  // equal page_size.
  l.list(4, 3, 18, 12, g_table_rows.locations);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{22, 16, 0x2e, 0, kItems.span()};

// Ten places from column 4 end at column 13, which leaves one blank column on each side inside the
// area (columns 3 to 14).
constexpr BrowseColumn kColumns[] = {
    {4, BROWSE_FIELD(LocRecord, LOCATE), pic_text(10)},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(LocRecord, LOCATE)};
// A page entry keeps shown and key fields in an image of fixed size, kEntryBytes, so a field list
// that does not fit has to stop the build.
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

// The locator members are left out and so keep their defaults.
const TableDef kTable{
    .screen = &kScreen,
    .file = &LOCATES,
    .record_buffer = &LOC,
    .key = &LOC_LOCNDX,
    .page_size = 18,
    .area_cols = 12,
    .current_row = &g_table_rows.locations,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .form = UPDLOCS,
};

}  // namespace

void LOCTABL() { run_browse_table(kTable); }

}  // namespace talloway
