// PROCENTRY: posts the maintenance entries of TRANS into their schedules in
// PLXAINT, in TRN_TRNNDX order (equipment number, then description number, equal
// values in record-number order). Posting an entry sets the schedule's LAST to the
// entry's date, LASCOST to its cost, adds the cost to COSTODAT (a plain double sum)
// and sets NEXT to the entry's date plus the schedule's interval; then the entry is
// deleted. Invariants:
//  - each entry's PUT of its schedule and DELETE of itself form one atomic step
//    across the two files: after a crash an entry is either posted and gone, or
//    still in TRANS and not posted, never posted twice;
//  - an entry whose schedule does not exist is kept in TRANS unposted; the window
//    then says how many were kept and why, and waits for a key. When every entry
//    was posted the window only flashes up and asks nothing.
//  - Ctrl+Break is looked at only between entries, never inside a step.
#include "process/procentry.h"

#include "files/error.h"
#include "files/fatal.h"
#include "files/records.h"
#include "files/transaction.h"
#include "process/procentry_screen.h"
#include "screen/window.h"

namespace talloway {

namespace {

[[noreturn]] void stop(const char* what, int code) {
  fatal({what, code, error_text_for(code), 0, ""});
}

// Posts the entry in TRN into its schedule, now in MNT and current in PLXAINT, and
// deletes the entry, as one atomic step.
void post_current_entry() {
  MNT.LAST = TRN.DAT;
  MNT.LASCOST = TRN.COST;
  MNT.COSTODAT = MNT.COSTODAT + TRN.COST;
  MNT.NEXT = TRN.DAT + MNT.DYINTERVL;

  Transaction step;
  step.begin({&PLXAINT, &TRANS});
  if (int code = PLXAINT.put()) stop("ERROR IN PUT", code);
  if (int code = TRANS.del()) stop("ERROR IN DELETE", code);
  step.commit();
}

}  // namespace

void PROCENTRY() {
  Window window(PROCENTRY_SCREEN);
  hide_cursor();
  refresh();

  long kept = 0;
  TRANS.set(TRN_TRNNDX);
  for (;;) {
    check_break();
    if (TRANS.eof()) break;
    if (TRANS.next() != kNoError) break;
    MNT.MASTNO = TRN.MASTNO.view();
    MNT.DESCNO = TRN.DESCNO.view();
    PLXAINT.get(MNT_MASTNDX);
    if (!error_text().empty()) {  // no such schedule: the entry stays
      ++kept;
      continue;
    }
    post_current_entry();
  }

  if (kept > 0) {
    show(window.top() + 1, window.left() + 1, procentry_kept_line(kept));
    show(window.top() + 3, window.left() + 1, centre(kProcentryKeyLine, 36));
    hide_cursor();
    refresh();
    read_key();
  }
}

}  // namespace talloway
