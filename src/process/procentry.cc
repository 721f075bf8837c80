// PROCENTRY: posts the maintenance entries of TRANS into their schedules in
// PLXAINT, in TRN_TRNNDX order (equipment number, then description number, equal
// values in record-number order). Posting an entry sets the schedule's LAST to the
// entry's date, LASCOST to its cost, adds the cost to COSTODAT (a plain double sum)
// and sets NEXT to the entry's date plus the schedule's interval; then the entry is
// deleted. Each posted entry also goes into HISTORY, with the date it was processed.
// Invariants:
//  - each entry's PUT of its schedule, ADD of its history record and DELETE of
//    itself are made inside one atomic step across the three files (transaction.h):
//    after a crash an entry is either posted, in the history once and gone, or still
//    in TRANS, not posted and not in the history; never posted twice.
//    A step holds up to 4096 entries (a test Env may ask for fewer), so that the cost of making a step
//    durable is shared; a crash loses only the postings of the open step, whose
//    entries are then still in TRANS;
//  - an entry whose schedule does not exist is kept in TRANS unposted and is not in
//    the history; the window
//    then says how many were kept and why, and waits for a key. When every entry
//    was posted the window only flashes up and asks nothing.
//  - Ctrl+Break is looked at only between steps, never inside one, so the stop box
//    (whose Esc ends the program) never meets a half-made step.
#include "process/procentry.h"

#include "base/clock.h"
#include "base/env.h"
#include "base/error.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "process/procentry_screen.h"
#include "screen/window.h"

namespace talloway {

namespace {

constexpr int kEntriesPerStep = 4096;

int entries_per_step() {
  int n = env().sizes().entries_per_step;
  return n >= 1 ? n : kEntriesPerStep;
}

[[noreturn]] void stop(const char* what, int code) {
  fatal({what, code, error_text_for(code), 0, ""});
}

// Posts the entry in TRN into its schedule, now in MNT and current in PLXAINT, adds
// it to the history as processed on `processed`, and deletes the entry. Called
// inside an open step. False when another user changed the schedule or posted the
// entry since they were read (only a database shared by several users answers so):
// the step must then be given up.
bool post_current_entry(std::int32_t processed) {
  MNT.LAST = TRN.DAT;
  MNT.LASCOST = TRN.COST;
  MNT.COSTODAT = MNT.COSTODAT + TRN.COST;
  MNT.NEXT = static_cast<std::int32_t>(std::int64_t{TRN.DAT} + MNT.DYINTERVL);  // wraps, never overflows
  if (int code = PLXAINT.put()) {
    if (code == kChangedByAnotherUser) return false;
    stop("ERROR IN PUT", code);
  }
  HISTORY.clear();
  HST.MASTNO = TRN.MASTNO;
  HST.MNAME = TRN.MNAME;
  HST.DESCNO = TRN.DESCNO;
  HST.MDESC = TRN.MDESC;
  HST.DAT = TRN.DAT;
  HST.REF = TRN.REF;
  HST.COST = TRN.COST;
  HST.PROCDAT = processed;
  if (int code = HISTORY.add()) {
    if (code == kChangedByAnotherUser) return false;
    stop("ERROR IN ADD", code);
  }
  if (int code = TRANS.del()) {
    if (code == kChangedByAnotherUser) return false;
    stop("ERROR IN DELETE", code);
  }
  return true;
}

// False when the step could not be committed as it was made (the database's
// connection lost under it, and another user's change found when it was made
// again): nothing of it is written, and its entries are to be read again.
bool end_step(int& in_step) {
  if (in_step == 0) return true;
  in_step = 0;
  int code = commit_step();
  if (code == kChangedByAnotherUser) return false;
  if (code != 0) stop("ERROR IN PUT", code);
  return true;
}

}  // namespace

void PROCENTRY() {
  Window window(PROCENTRY_SCREEN);
  hide_cursor();
  refresh();

  long kept = 0;
  int in_step = 0;  // entries posted in the open step
  const std::int32_t processed = today();
  TRANS.set(TRN_TRNNDX);
  // Gives the open step up (already undone when it could not be committed) and reads
  // the entries again from the first: another user posted some of them first, or
  // the connection to the database was lost and the step could not be made again.
  auto read_again = [&] {
    in_step = 0;
    kept = 0;
    TRANS.set(TRN_TRNNDX);
  };
  for (;;) {
    if (in_step == 0) check_break();
    const bool at_end = TRANS.eof();
    const int code = at_end ? kNoError : TRANS.next();
    // A record that fails its check is shown in the program-stop box; its entry stays.
    if (code == kDamagedRecord) {
      program_stop(error_text());
      continue;
    }
    if (at_end || code != kNoError) {
      if (end_step(in_step)) break;
      read_again();
      continue;
    }
    MNT.MASTNO = TRN.MASTNO;
    MNT.DESCNO = TRN.DESCNO;
    if (PLXAINT.get(MNT_MASTNDX) == kDamagedRecord) program_stop(error_text());
    if (!error_text().empty()) {  // no such schedule: the entry stays
      ++kept;
      continue;
    }
    if (in_step == 0) begin_step();
    bool posted = post_current_entry(processed);
    if (!posted) abandon_step();
    else if (++in_step >= entries_per_step()) posted = end_step(in_step);
    if (!posted) read_again();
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
