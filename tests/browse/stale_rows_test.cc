// Rows whose records were deleted while the table was open, through a look-up from
// the schedule form: the equipment table opened from the form deletes equipment and,
// with it, its schedules, which the schedule table still shows. What the schedule
// table does next follows from its routines; each test keeps the trace.
#include <algorithm>
#include <cstdio>

#include "browse/tables.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

// MAINTFILE's list: equipment numbers at screen column 5, descriptions at 34.
constexpr ListView kScheduleNumbers{6, 5, 17, 5, 7};
constexpr ListView kScheduleDescs{6, 5, 17, 34, 20};

class StaleRows : public Session {
 protected:
  // Equipment E0001 to E0150 and Z0001 to Z0150, two schedules (descriptions 003 and
  // 006) for each E; the schedule's description text is its number.
  void SetUp() override {
    Session::SetUp();
    add_description("003", "OIL");
    add_description("006", "BELTS");
    for (int i = 1; i <= 150; ++i) {
      if (i == skipped_) continue;
      add_equipment(num("E%04d", i), "MACHINE");
      add_equipment(num("Z%04d", i), "SPARE");
      for (const char* d : {"003", "006"}) add_schedule(num("E%04d", i), d, d, day(1990, 4, 1), 30, day(1990, 3, 2));
    }
  }
  // The schedules a screen shows, "E0007/003", top to bottom.
  static std::vector<std::string> rows(const CellScreen& s) {
    std::vector<std::string> out, no = kScheduleNumbers.names(s), desc = kScheduleDescs.names(s);
    for (std::size_t i = 0; i < no.size(); ++i) out.push_back(no[i] + "/" + (i < desc.size() ? desc[i] : ""));
    return out;
  }
  // count schedules in key order from E<first>/<first_desc>, those of the equipment
  // numbers gone left out.
  static std::vector<std::string> schedules_from(int first, const char* first_desc, std::size_t count,
                                                 std::vector<int> gone = {}) {
    std::vector<std::string> out;
    for (int i = first; out.size() < count; ++i)
      for (const char* d : {"003", "006"})
        if (std::find(gone.begin(), gone.end(), i) == gone.end())
        if ((i > first || std::string(d) >= first_desc) && out.size() < count) out.push_back(num("E%04d", i) + "/" + d);
    return out;
  }
  int skipped_ = 0;  // an equipment number the fixture leaves out (0: none)
};

// A change refused at its write: the schedule being changed was deleted meanwhile.
//
// Enter on E0007/003 (row 13) reads its record and calls the schedule form to change
// it. Eqpt. No. becomes E0007A: no such equipment, so the form calls the equipment
// table as a look-up, which opens on E0008, the first number not less than E0007A.
// Up brings E0007 on the top row; Del and Enter there delete E0007 and first, with it,
// both its schedules, the one being changed included: the schedule file has no
// current record any more, though the form's buffer still holds its edits (E0007A/
// 003). Esc leaves the look-up without a pick; Eqpt. No. becomes Z0001, which exists,
// and Enter through the fields reaches the last one: PUT has no current record to
// rewrite and is refused, "RECORD NOT AVAILABLE" in the program-stop box; Enter goes
// on. The form returns without having written anything, as a refused write.
//
// The table then does what it does after the form's last field: target record :=
// POINTER (0: the file has no current record) and GO_TO_TARGET. SET by the key value
// in the buffer, Z0001/003, with record 0; NEXT finds nothing (no schedule at or after
// it), so the target stays 0, and SKIP -1. PAGE_ON, on an empty page, finds nothing
// either and so draws BOTTOM_PAGE: the last 17 schedules; no entry is the target, and
// the current row, counted down to 0 by BOTTOM_PAGE, is taken as row 1 by the list.
// So: the last page with the bar on row 1, and no row of E0007.
TEST_F(StaleRows, AChangeRefusedAtItsWriteRebuildsThePage) {
  for (int i = 0; i < 12; ++i) con.type(KEY_DOWN);
  con.type(KEY_ENTER);                       // change E0007/003
  con.type({KEY_END, 'A', KEY_ENTER});       // Eqpt. No. E0007A: the look-up opens on E0008
  con.type({KEY_UP, KEY_DEL, KEY_ENTER});    // E0007 on top, deleted with its schedules
  con.type(KEY_ESC);                         // no pick: back in Eqpt. No.
  con.type(KEY_CTRL_END);
  con.type_text("Z0001");
  for (int i = 0; i < 6; ++i) con.type(KEY_ENTER);  // through the fields to the write
  con.type(KEY_ENTER);                       // the program-stop box: go on
  con.type(KEY_ESC);
  run(MAINTFILE);
  const auto& sh = con.screens;
  ASSERT_GE(sh.size(), 2u);
  EXPECT_EQ(rows(sh[12])[12], "E0007/003");
  EXPECT_EQ(kScheduleNumbers.bar(sh[12]), 13);
  EXPECT_TRUE(screen_has(sh[sh.size() - 2], "'RECORD NOT AVAILABLE'"));
  const CellScreen& after = sh.back();
  EXPECT_EQ(rows(after), schedules_from(142, "006", 17));
  EXPECT_EQ(kScheduleNumbers.bar(after), 1);
  EXPECT_FALSE(screen_has(after, "E0007 ")) << "a row of a deleted schedule is still shown";
  EXPECT_EQ(PLXAINT.record_count(), 298);
}

// A form the user abandons keeps the page and the bar as they were, even when a
// look-up from it deleted records (the rows of E0006 stay until the page is read).
//
// With E0005 and its schedules gone, Ins calls the schedule form to add one; Eqpt. No.
// E0005 names no equipment, so the equipment table opens as a look-up on E0006; Del
// and Enter delete E0006 and both its schedules (the add form's buffer, E0005 with a
// blank description number, is put back afterwards, and the file has no current
// record). Esc leaves the look-up, Esc in the unchanged Eqpt. No. abandons the form:
// the page stays, with the rows of E0006 on rows 9 and 10.
//
// Down eight times moves the bar to row 9, E0006/003, within the page: the table sees
// none of these keys. Enter reaches the table, and first its locator step: a key that
// is no character nor Backspace blanks the locator, and the locator's text (blank)
// goes into the equipment number of the buffer, which now holds a blank equipment
// number and a blank description number; with an empty locator nothing is located.
// Then Enter's action: the row is read by its record number, which is deleted; the
// GET fails and leaves the buffer as it was. The form is not called. Target record :=
// POINTER (0, the failed GET leaves no current record); GO_TO_TARGET: SET by the
// buffer's key value, all blank, with record 0; NEXT reads the first schedule,
// E0001/003, which becomes the target; SKIP -1, PAGE_ON: the page from E0001/003 with
// the bar on it, on row 1. The stale rows are gone.
class StaleRowsWithoutE0005 : public StaleRows {
 protected:
  void SetUp() override {
    skipped_ = 5;
    StaleRows::SetUp();
  }
};

TEST_F(StaleRowsWithoutE0005, EnterOnARowWhoseRecordWasDeletedRebuildsThePageFromTheBuffersKey) {
  con.type(KEY_INS);
  con.type_text("E0005");
  con.type(KEY_ENTER);                   // the look-up opens on E0006
  con.type({KEY_DEL, KEY_ENTER});        // E0006 and its schedules deleted
  con.type({KEY_ESC, KEY_ESC});          // no pick; the add abandoned
  for (int i = 0; i < 8; ++i) con.type(KEY_DOWN);
  con.type(KEY_ENTER);                   // on the stale E0006/003
  con.type(KEY_ESC);
  run(MAINTFILE);
  const auto& sh = con.screens;
  ASSERT_GE(sh.size(), 3u);
  const CellScreen& stale = sh[sh.size() - 2];
  EXPECT_EQ(rows(stale)[8], "E0006/003");
  EXPECT_EQ(kScheduleNumbers.bar(stale), 9);
  const CellScreen& after = sh.back();
  EXPECT_EQ(rows(after), schedules_from(1, "003", 17, {5, 6}));
  EXPECT_EQ(kScheduleNumbers.bar(after), 1);
  EXPECT_EQ(PLXAINT.record_count(), 296);
}

}  // namespace
}  // namespace talloway::browse_test
