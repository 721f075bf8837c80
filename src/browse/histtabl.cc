// HISTTABL: the maintenance history of one piece of equipment, opened by F2 from the
// equipment and schedule tables: HISTORY in the order of HST:EQDATNDX (equipment,
// date done) read backwards over that equipment's range only, so the newest work is
// on the top row and a page costs its own records however long the history is. 17
// rows; no locator and no form: the table only shows, and Esc goes back.
#include <cstring>
#include <limits>

#include "browse/table_def.h"
#include "browse/tables.h"
#include "domain/records.h"
#include "screen/window_items.h"

namespace talloway {
namespace {

using namespace window_items;

// The equipment whose history is shown, as stored (and shown in the title).
Str<7> g_mastno;
std::uint8_t g_row = 1;

constexpr auto kTop = top_line<76>();
constexpr auto kSeparator = separator_line<76>();
constexpr auto kBottom = bottom_line<76>();

constexpr auto kItems = [] {
  ItemList<64> l;
  l.area(3, 2, 1, 74, 0x5e);   // the heading row
  l.area(5, 3, 17, 72, 0x70);  // the table area
  l.area(2, 3, 1, 32, 0x5b);   // under the title
  l.text(1, 1, kTop.view(), 0x50);
  l.sides(2, 3, 76, 0x50);
  l.text(4, 1, kSeparator.view(), 0x50);
  l.sides(5, 21, 76, 0x50);
  l.text(22, 1, kBottom.view(), 0x50);
  l.text(2, 3, "MAINTENANCE HISTORY OF");
  l.add(display_item(2, 26, var(g_mastno), pic_text(7), -1));  // the equipment number
  l.text(2, 50, "NEWEST FIRST   Esc: BACK");
  l.text(3, 3, "DONE      NO.  DESCRIPTION           REFERENCE             COST PROCESSED");
  l.no_picture(2, 34);         // field 1
  l.no_picture(2, 34);         // field 2
  l.list(5, 3, 17, 72, g_row);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{22, 76, 0x5f, 0, kItems.span()};

constexpr BrowseColumn kColumns[] = {
    {3, BROWSE_FIELD(HstRecord, DAT), pic_date()},
    {13, BROWSE_FIELD(HstRecord, DESCNO), pic_text(3)},
    {18, BROWSE_FIELD(HstRecord, MDESC), pic_text(20)},
    {40, BROWSE_FIELD(HstRecord, REF), pic_text(15)},
    {56, BROWSE_FIELD(HstRecord, COST), pic_money(10)},
    {67, BROWSE_FIELD(HstRecord, PROCDAT), pic_date()},
};
constexpr BrowseField kKeyFields[] = {BROWSE_FIELD(HstRecord, MASTNO), BROWSE_FIELD(HstRecord, DAT)};
static_assert(fits_entry(kColumns) && fits_entry(kKeyFields));

void bound(bool high) {
  HST.MASTNO = g_mastno;
  HST.DAT = high ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

// The record just read is of the equipment, as the key compares (a-z as A-Z).
bool in_range() {
  for (std::size_t i = 0; i < g_mastno.bytes.size(); ++i) {
    auto a = static_cast<unsigned char>(HST.MASTNO.bytes[i]), b = static_cast<unsigned char>(g_mastno.bytes[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

const TableDef kTable{
    .screen = &kScreen,
    .file = &HISTORY,
    .record_buffer = &HST,
    .key = &HST_EQDATNDX,
    .page_size = 17,
    .area_cols = 72,
    .current_row = &g_row,
    .columns = kColumns,
    .key_fields = kKeyFields,
    .hidden_fields = {},
    .form = nullptr,
    .reverse = true,
    .bound = bound,
    .in_range = in_range,
};

}  // namespace

void HISTTABL(const unsigned char* mastno) {
  std::memcpy(g_mastno.bytes.data(), mastno, g_mastno.bytes.size());
  run_browse_table(kTable);
}

}  // namespace talloway
