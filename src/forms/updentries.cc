// UPDENTRIES: the maintenance entry form (TRANS). Its own rules: an entry belongs to an
// existing schedule, found by the entry's equipment number and the description number
// in the schedule buffer, or picked from MAINTFILE; the equipment name, description
// number and description text are copied from that schedule (TRN.MNAME, TRN.DESCNO and
// TRN.MDESC are never typed); a new entry's reference starts as SAVEREF. Both keys of
// TRANS allow duplicates, so there is no duplicate test.
//
// The copies are brought up to date again just before the write, so a completion
// pass whose look-up found the schedule at once never writes stale copies.
#include "forms/lookup_tables.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "screen/window_items.h"
#include "forms/form_protocol.h"
#include "forms/forms.h"
#include "screen/accept.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr int kWin = 0x3e;    // yellow on cyan
constexpr int kFrame = 0x30;  // black on cyan
constexpr int kField = 0x3f;  // white on cyan
constexpr int kShown = 0x39;  // light blue on cyan

using R = Rows<38>;

constexpr Item kItems[] = {
    frame_item(1, text_of(R::top), kFrame),
    frame_item(2, text_of(R::inner), kFrame),
    frame_item(3, text_of(R::inner), kFrame),
    frame_item(4, text_of(R::double_separator), kFrame),
    frame_item(5, text_of(R::inner), kFrame),
    frame_item(6, text_of(R::inner), kFrame),
    frame_item(7, text_of(R::inner), kFrame),
    frame_item(8, text_of(R::inner), kFrame),
    frame_item(9, text_of(R::inner), kFrame),
    frame_item(10, text_of(R::inner), kFrame),
    frame_item(11, text_of(R::inner), kFrame),
    frame_item(12, text_of(R::bottom), kFrame),
    label(2, 12, "MAINTENANCE ENTRY"),
    label(5, 4, "Eqpt No."),
    label(6, 4, "Name"),
    label(7, 4, "Desc No."),
    label(8, 4, "Description"),
    label(9, 4, "Date"),
    label(10, 4, "Reference"),
    label(11, 4, "Cost"),
    display_item(3, 5, var(MESSAGE), pic_text(30), kField),
    display_item(6, 16, var(MNT.NAME), pic_text(20), kShown),
    display_item(7, 16, var(MNT.DESCNO), pic_text(3), kShown),
    display_item(8, 16, var(MNT.MDESC), pic_text(20), kShown),
    control(8, 36),                                                          // 1
    entry(5, 16, var(TRN.MASTNO), pic_text(7), kField, F_UPPER | F_LEFT),    // 2
    entry(9, 16, var(TRN.DAT), pic_date(), kField, F_REQUIRED),              // 3
    entry(10, 16, var(TRN.REF), pic_text(15), kField, F_REQUIRED | F_LEFT),  // 4
    entry(11, 16, var(TRN.COST), pic_money(10), kField, F_INSERT),           // 5
    control(11, 26),                                                         // 6
    confirmation(11, 26, kWin),                                              // 7
};

constexpr ScreenDef kScreen{12, 38, kWin, 0, kItems};

constexpr int kEqptNo = 2;

void preload() {
  MNT.NAME = TRN.MNAME.view();
  MNT.DESCNO = TRN.DESCNO.view();
  MNT.MDESC = TRN.MDESC.view();
  if (ACTION == 1) TRN.REF = SAVEREF.view();
}

// The entry's copies of the schedule shown.
void refresh() {
  TRN.MNAME = MNT.NAME.view();
  TRN.DESCNO = MNT.DESCNO.view();
  TRN.MDESC = MNT.MDESC.view();
}

void field_completed(int field) {
  if (field != kEqptNo) return;
  MNT.MASTNO = TRN.MASTNO.view();
  if (PLXAINT.get(MNT_MASTNDX) == 0) return;
  if (!look_up(lookup_tables().schedules)) {
    select(kEqptNo);
    return;
  }
  TRN.MASTNO = MNT.MASTNO.view();
  display(kEqptNo, kEqptNo);
}

const FormDef kForm{
    .screen = &kScreen,
    .file = &TRANS,
    .last_field = 6,
    .duplicate_tests = {},
    .preload = preload,
    .refresh = refresh,
    .field_completed = field_completed,
    .before_write = refresh,
    .before_delete = nullptr,
};

}  // namespace

void UPDENTRIES() { run_form(kForm); }

}  // namespace talloway
