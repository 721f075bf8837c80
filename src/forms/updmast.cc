// UPDMAST: the equipment form (PLXAST). Its own rules: the location is never typed but
// picked from LOCTABL whenever the cursor reaches field 7 (in either direction, and in
// a completion pass); the value (cost less depreciation) is shown, never stored; and
// deleting a piece of equipment first deletes its maintenance schedules.
//
// The purchase date is kept in the record as its 8-character display text; the field
// edits it as a day number, read from the text when the form opens and written back
// as text whenever the field completes.
//
// The schedule deletion borrows the one PLXAINT record buffer and its current record.
// The equipment table is also a look-up of the schedule form, so a delete can start
// while a schedule is being edited: the buffer and the current record are saved
// before the deletion and put back after it.
#include "forms/lookup_tables.h"
#include "base/date.h"
#include "base/error.h"
#include "base/picture.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/window_items.h"
#include "forms/form_protocol.h"
#include "forms/forms.h"
#include "screen/accept.h"
#include "screen/window.h"

namespace talloway {
namespace {

using namespace window_items;

double current_value = 0;       // the Value display: PLX.COST - PLX.DEPR
std::int32_t purchase_day = 0;  // what the Purchase Date field edits

constexpr int kWin = 0x4e;    // yellow on red
constexpr int kFrame = 0x40;  // black on red
constexpr int kField = 0x4f;  // white on red
constexpr int kShown = 0x4b;  // light cyan on red

using R = Rows<51>;

constexpr Item kItems[] = {
    colour_area(14, 4, 1, 13, kShown),
    frame_item(1, text_of(R::top), kFrame),
    frame_item(2, text_of(R::inner), kFrame),
    frame_item(3, text_of(R::inner), kFrame),
    frame_item(4, text_of(R::double_separator), kFrame),
    frame_item(5, text_of(R::inner), kFrame),
    frame_item(6, text_of(R::inner), kFrame),
    frame_item(7, text_of(R::inner), kFrame),
    frame_item(8, text_of(R::inner), kFrame),
    frame_item(9, text_of(R::inner), kFrame),
    frame_item(10, text_of(R::single_separator), kFrame),
    frame_item(11, text_of(R::inner), kFrame),
    frame_item(12, text_of(R::inner), kFrame),
    frame_item(13, text_of(R::inner), kFrame),
    frame_item(14, text_of(R::inner), kFrame),
    frame_item(15, text_of(R::inner), kFrame),
    frame_item(16, text_of(R::bottom), kFrame),
    label(2, 19, "EQUIPMENT RECORD"),
    label(5, 4, "Number"),
    label(6, 4, "Name"),
    label(7, 4, "Serial No."),
    label(8, 4, "Purchase Date"),
    label(9, 4, "From"),
    label(11, 4, "Location"),
    label(12, 4, "Cost"),
    label(13, 4, "Depreciation"),
    label(14, 4, "Value"),
    label(15, 4, "Other"),
    display_item(3, 12, var(MESSAGE), pic_text(30), kShown),
    display_item(11, 19, var(PLX.LOCATION), pic_text(10), kField),
    display_item(14, 19, var(current_value), pic_money(12), kShown),
    control(14, 31),                                                              // 1
    entry(5, 19, var(PLX.MASTNO), pic_text(7), kField, F_REQUIRED | F_UPPER | F_LEFT),  // 2
    entry(6, 19, var(PLX.NAME), pic_text(20), kField, F_REQUIRED | F_LEFT),       // 3
    entry(7, 19, var(PLX.SERNO), pic_text(15), kField, F_LEFT),                   // 4
    entry(8, 19, var(purchase_day), pic_date(), kField, 0),                         // 5
    entry(9, 19, var(PLX.PURFM), pic_text(20), kField, F_LEFT),                   // 6
    control(11, 19),                                                              // 7
    entry(12, 19, var(PLX.COST), pic_money(12), kField, F_INSERT, 7),             // 8
    entry(13, 19, var(PLX.DEPR), pic_money(12), kField, F_INSERT),                // 9
    entry(15, 19, var(PLX.OTHER), pic_text(30), kField, F_LEFT),                  // 10
    control(15, 49),                                                              // 11
    confirmation(15, 49, kWin),                                                   // 12
};

constexpr ScreenDef kScreen{16, 51, kWin, 0, kItems};

constexpr int kPurchaseDate = 5;
constexpr int kFrom = 6;
constexpr int kLocation = 7;

void preload() { purchase_day = parse_date(PLX.PURDAT.view()); }

void refresh() { current_value = PLX.COST - PLX.DEPR; }

// Field 7: the location is picked from LOCTABL, opened on the record's location.
void pick_location() {
  LOC.LOCATE = PLX.LOCATION.view();
  LOCATES.get(LOC_LOCNDX);  // a missing location only leaves the table at its nearest
  if (!look_up(lookup_tables().locations)) {
    select(kFrom);
    return;
  }
  PLX.LOCATION = LOC.LOCATE.view();
  display();
  refuse_duplicate(PLX_LOCNDX, kLocation);
}

void field_completed(int field) {
  if (field == kPurchaseDate) PLX.PURDAT = format_date(purchase_day);
  if (field == kLocation) pick_location();
}

// Order of the key the schedule scan follows: letters folded to capitals, bytes
// unsigned, so the scan stops only once it is past every schedule of this equipment.
int compare_as_key(const Str<7>& a, const Str<7>& b) {
  for (std::size_t i = 0; i < 7; ++i) {
    auto fold = [](char c) {
      unsigned char u = static_cast<unsigned char>(c);
      return (u >= 'a' && u <= 'z') ? u - 'a' + 'A' : u;
    };
    int x = fold(a.bytes[i]), y = fold(b.bytes[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Deletes the maintenance schedules of the equipment in the buffer. The scan runs from
// the first schedule by equipment number; only schedules whose number equals this
// equipment's are deleted. False, with the code left, when another user changed one
// of them since it was read: the step is then given up and nothing is deleted.
bool delete_schedules() {
  const MntRecord saved_buffer = MNT;
  const std::int32_t saved_record = PLXAINT.pointer();

  int refused = kNoError;
  PLXAINT.set(MNT_MASTNDX);
  while (!PLXAINT.eof()) {
    // A schedule that fails its check is shown in the program-stop box and stays
    // (for talloway check --repair); the others go.
    if (int code = PLXAINT.next(); code != 0) {
      if (code != kDamagedRecord) break;
      program_stop(error_text());
      continue;
    }
    if (MNT.MASTNO == PLX.MASTNO) {
      if (PLXAINT.del() == kChangedByAnotherUser) {
        refused = kChangedByAnotherUser;
        break;
      }
    } else if (compare_as_key(MNT.MASTNO, PLX.MASTNO) > 0) {
      break;
    }
  }

  // Put back the schedule the caller may be editing: its record as the current one
  // (none when it had none, or when it was among those deleted), then its buffer.
  PLXAINT.get(saved_record);
  MNT = saved_buffer;
  set_error(refused);
  return refused == kNoError;
}

const DuplicateTest kDuplicates[] = {{2, &PLX_MNTNDX}};

const FormDef kForm{
    .screen = &kScreen,
    .file = &PLXAST,
    .last_field = 11,
    .duplicate_tests = kDuplicates,
    .preload = preload,
    .refresh = refresh,
    .field_completed = field_completed,
    .before_write = nullptr,
    .before_delete = delete_schedules,
};

}  // namespace

void UPDMAST() { run_form(kForm); }

}  // namespace talloway
