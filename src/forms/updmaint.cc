// UPDMAINT: the maintenance schedule form (PLXAINT). Its own rules: the equipment
// number and the description number must name existing records (a missing one opens
// MASTFIL or DESCRFILE for a pick); the equipment name and the description text are
// copied into the schedule, and the next date is always the last date plus the
// interval (MNT.NAME, MNT.MDESC and MNT.NEXT are never typed); an equipment has at
// most one schedule per description number; the interval lies in 1..9999 days.
//
// The copies are brought up to date again just before the write, so a completion
// pass whose look-ups found their records at once (no table opened, no refresh ran)
// never writes stale copies.
#include "forms/lookup_tables.h"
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

std::int32_t next_date = 0;  // the Next Date display

constexpr int kWin = 0x5e;    // yellow on magenta
constexpr int kFrame = 0x57;  // light grey on magenta
constexpr int kField = 0x5f;  // white on magenta
constexpr int kShown = 0x5b;  // light cyan on magenta

using R = Rows<42>;

constexpr Item kItems[] = {
    frame_item(1, text_of(R::top), kFrame),
    frame_item(2, text_of(R::inner), kFrame),
    frame_item(3, text_of(R::inner), kFrame),
    frame_item(4, text_of(R::double_separator), kFrame),
    frame_item(5, text_of(R::inner), kFrame),
    frame_item(6, text_of(R::inner), kFrame),
    frame_item(7, text_of(R::inner), kFrame),
    frame_item(8, text_of(R::inner), kFrame),
    frame_item(9, text_of(R::single_separator), kFrame),
    frame_item(10, text_of(R::inner), kFrame),
    frame_item(11, text_of(R::inner), kFrame),
    frame_item(12, text_of(R::inner), kFrame),
    frame_item(13, text_of(R::inner), kFrame),
    frame_item(14, text_of(R::inner), kFrame),
    frame_item(15, text_of(R::bottom), kFrame),
    label(2, 13, "MAINTENANCE RECORD"),
    label(5, 4, "Eqpt. No."),
    label(6, 4, "Name"),
    label(7, 4, "Desc. No."),
    label(8, 4, "Description"),
    label(10, 4, "Day Intervals"),
    label(11, 4, "Last Date"),
    label(12, 4, "Next Date"),
    label(13, 4, "Last Cost"),
    label(14, 4, "Cost To Date"),
    display_item(3, 7, var(MESSAGE), pic_text(30), kField),
    display_item(6, 20, var(PLX.NAME), pic_text(20), kShown),
    display_item(8, 20, var(DSC.DSCDESC), pic_text(20), kShown),
    display_item(12, 20, var(next_date), pic_date(), kShown),
    control(12, 28),                                                             // 1
    entry(5, 20, var(MNT.MASTNO), pic_text(7), kField, F_UPPER | F_LEFT),        // 2
    entry(7, 20, var(MNT.DESCNO), pic_text(3), kField, F_UPPER | F_LEFT),        // 3
    entry(10, 20, var(MNT.DYINTERVL), pic_count(4), kField, F_REQUIRED | F_INSERT),  // 4
    entry(11, 20, var(MNT.LAST), pic_date(), kField, F_REQUIRED),                // 5
    entry(13, 20, var(MNT.LASCOST), pic_money(10), kField, F_INSERT),            // 6
    entry(14, 20, var(MNT.COSTODAT), pic_money(15), kField, F_INSERT),           // 7
    control(14, 35),                                                             // 8
    confirmation(14, 35, kWin),                                                  // 9
};

constexpr ScreenDef kScreen{15, 42, kWin, 0, kItems};

constexpr int kEqptNo = 2;
constexpr int kDescNo = 3;
constexpr int kInterval = 4;

void preload() {
  PLX.NAME = MNT.NAME.view();
  DSC.DSCDESC = MNT.MDESC.view();
}

// The shown name, description and next date, and the schedule's copies of them.
void refresh() {
  // In 64 bits, then back to a day number (modulo 2^32, as a 32-bit sum wraps): a last
  // date read from a damaged file may lie anywhere in its range.
  next_date = static_cast<std::int32_t>(std::int64_t{MNT.LAST} + MNT.DYINTERVL);
  MNT.NAME = PLX.NAME.view();
  MNT.MDESC = DSC.DSCDESC.view();
  MNT.NEXT = next_date;
}

void equipment_number() {
  PLX.MASTNO = MNT.MASTNO.view();
  if (PLXAST.get(PLX_MNTNDX) == 0) return;
  if (!look_up(lookup_tables().equipment)) {
    select(kEqptNo);
    return;
  }
  MNT.MASTNO = PLX.MASTNO.view();
  display(kEqptNo, kEqptNo);
}

void description_number() {
  DSC.DESCNO = MNT.DESCNO.view();
  if (DESCFIL.get(DSC_DSCRNDX) != 0) {
    if (!look_up(lookup_tables().descriptions)) {
      select(kDescNo);
      return;
    }
    MNT.DESCNO = DSC.DESCNO.view();
    display(kDescNo, kDescNo);
  }
  if (!refuse_duplicate(MNT_MASTNDX, kDescNo)) refuse_duplicate(MNT_TYPNDX, kDescNo);
}

void field_completed(int field) {
  switch (field) {
    case kEqptNo: equipment_number(); break;
    case kDescNo: description_number(); break;
    case kInterval:
      if (MNT.DYINTERVL < 1 || MNT.DYINTERVL > 9999) {
        beep();
        select(kInterval);
      }
      break;
    default: break;
  }
}

void before_write() {
  SAVEREF = TRN.REF.view();
  refresh();
}

const FormDef kForm{
    .screen = &kScreen,
    .file = &PLXAINT,
    .last_field = 8,
    .duplicate_tests = {},
    .preload = preload,
    .refresh = refresh,
    .field_completed = field_completed,
    .before_write = before_write,
    .before_delete = nullptr,
};

}  // namespace

void UPDMAINT() { run_form(kForm); }

}  // namespace talloway
