// The maintenance entry form: the remembered reference, and the equipment, name and
// description taken from an existing schedule (found at once or picked).
#include <string>

#include "browse/tables.h"
#include "form_session.h"
#include "forms/forms.h"

namespace talloway::testing {
namespace {

// Drives the entry form with queued keys against two schedules for equipment A100, then looks
// either at the screen where the form waits or at the record it wrote. Each test prepares the
// current record and the TRN buffer first, then sets ACTION, 1 to add and 2 to change, and queues
// its keys before the form starts. A form that completes leaves ACTION at 0. Results in the file
// are checked by reading the entry back, so values left in the buffer cannot pass for stored ones.
constexpr int kEntriesRows = 12, kEntriesCols = 38;

// Seeds schedules A100/001 and A100/002, which share a name but differ in description, so a test
// can tell which one a look-up found.
class EntryForm : public FormSession {
 protected:
  void SetUp() override {
    FormSession::SetUp();
    add_schedule("A100", "001", "Pump", "Oil change", 30, chrono_day(1990, 1, 10));
    add_schedule("A100", "002", "Pump", "Belts", 60, chrono_day(1990, 1, 10));
    // Leaves no schedule current and the buffer blank, so the form has to fetch name and
    // description itself.
    PLXAINT.get(0);
    MNT = MntRecord{};
  }
  WindowAt waiting_window() {
    WindowAt w = find_window(keys().last_presented(), kEntriesRows, kEntriesCols);
    // Not fatal, because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(w.found());
    return w;
  }
  // Takes a window row counted from 1. The values start in column 16, hence left + 15. The text
  // comes back with its trailing blanks, so expected strings are padded to the full width.
  std::string shown(int row, int width) {
    WindowAt w = waiting_window();
    return screen_text(keys().last_presented(), w.top + row - 1, w.left + 15, width);
  }
  // An entry already in TRANS, read as the entry table hands it to the form.
  void stored_entry(const char* no, const char* desc, const char* name, const char* mdesc) {
    TRN = TrnRecord{};
    TRN.MASTNO = no;
    TRN.DESCNO = desc;
    TRN.MNAME = name;
    TRN.MDESC = mdesc;
    TRN.DAT = chrono_day(1990, 1, 12);
    TRN.REF = "OWN-REF";
    TRN.COST = 12.5;
    // The entry stays in the buffer after this; tests that need it as a record read from the file
    // call read_entry() next.
    ASSERT_EQ(TRANS.add(), 0);
  }
  void read_entry() {
    // Reading the first record in index order finds the right entry only while it is the only one.
    ASSERT_EQ(TRANS.record_count(), 1);
    TRANS.set(TRN_TRNNDX);
    ASSERT_EQ(TRANS.next(), 0);
  }
};

TEST_F(EntryForm, NewEntryStartsWithTheRememberedReference) {
  SAVEREF = "INV-7731";
  TRANS.get(0);
  TRN = TrnRecord{};
  ACTION = 1;
  ASSERT_TRUE(run_until_waiting(UPDENTRIES));
  EXPECT_EQ(shown(10, 15), "INV-7731       ");
  EXPECT_EQ(TRN.REF.trimmed(), "INV-7731");
}

TEST_F(EntryForm, ChangedEntryKeepsItsOwnReference) {
  // Differs from the stored OWN-REF, so a form that wrongly filled in the remembered reference
  // would show.
  SAVEREF = "INV-7731";
  stored_entry("A100", "001", "Pump", "Oil change");
  read_entry();
  ACTION = 2;
  ASSERT_TRUE(run_until_waiting(UPDENTRIES));
  EXPECT_EQ(shown(10, 15), "OWN-REF        ");
}

TEST_F(EntryForm, ReferenceRemembersTheEntryBufferWhenAScheduleCompletes) {
  // Both records must exist, or the look-ups in UPDMAINT would open their tables and swallow the
  // keys queued below.
  add_equipment("A500", "Press");
  add_description("003", "Filters");
  PLXAST.get(0);
  DESCFIL.get(0);
  // The schedule form has no reference field; on completion it saves whatever this buffer holds in
  // SAVEREF.
  TRN.REF = "FROM-LAST-ENTRY";
  PLXAINT.get(0);
  MNT = MntRecord{};
  ACTION = 1;
  keys().type_text("A500");
  keys().type(KEY_ENTER);
  keys().type_text("003");
  keys().type(KEY_ENTER);
  keys().type_text("7");
  keys().type(KEY_ENTER);
  keys().type_text("011090");
  // One Enter each for Last Date, Last Cost and Cost To Date.
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
  run(UPDMAINT);
  ASSERT_EQ(ACTION, 0);

  TRANS.get(0);
  // With the buffer blanked, the reference shown below can only have come through SAVEREF.
  TRN = TrnRecord{};
  ACTION = 1;
  ASSERT_TRUE(run_until_waiting(UPDENTRIES));
  EXPECT_EQ(shown(10, 15), "FROM-LAST-ENTRY");
}

TEST_F(EntryForm, PassingThroughEqptNoRefreshesTheCopiesFromTheSchedule) {
  stored_entry("A100", "002", "OLD NAME", "OLD DESC");
  read_entry();
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});  // fields 2 to 5
  run(UPDENTRIES);
  EXPECT_EQ(ACTION, 0);
  read_entry();
  EXPECT_EQ(TRN.MNAME.trimmed(), "Pump");
  // Still 002: the look-up matched equipment and description together and did not settle on
  // A100/001.
  EXPECT_EQ(TRN.DESCNO.trimmed(), "002");
  EXPECT_EQ(TRN.MDESC.trimmed(), "Belts");
  EXPECT_EQ(TRN.REF.trimmed(), "OWN-REF");
}

// A completion pass whose look-up finds the schedule at once writes the schedule's
// name and description, not the copies the entry held before.
TEST_F(EntryForm, CompletionPassWritesUpToDateCopies) {
  stored_entry("A100", "002", "OLD NAME", "OLD DESC");
  read_entry();
  ACTION = 2;
  keys().type(KEY_CTRL_ENTER);
  run(UPDENTRIES);
  EXPECT_EQ(ACTION, 0);
  read_entry();
  EXPECT_EQ(TRN.MNAME.trimmed(), "Pump");
  EXPECT_EQ(TRN.MDESC.trimmed(), "Belts");
}

TEST_F(EntryForm, NewEntryTakesEquipmentNameAndDescriptionFromAPickedSchedule) {
  SAVEREF = "R1";
  TRANS.get(0);
  TRN = TrnRecord{};
  ACTION = 1;
  keys().type_text("A100");
  keys().type(KEY_ENTER);  // no schedule A100 with a blank description: the table opens
  keys().type(KEY_DOWN);   // on A100/001; Down to A100/002
  keys().type(KEY_ENTER);  // picked
  // Typed as month, day, year: 12 January 1990.
  keys().type_text("011290");
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // Date, Reference, Cost
  run(UPDENTRIES);
  EXPECT_EQ(ACTION, 0);
  read_entry();
  EXPECT_EQ(TRN.MASTNO.trimmed(), "A100");
  EXPECT_EQ(TRN.DESCNO.trimmed(), "002");
  EXPECT_EQ(TRN.MNAME.trimmed(), "Pump");
  EXPECT_EQ(TRN.MDESC.trimmed(), "Belts");
  EXPECT_EQ(TRN.DAT, chrono_day(1990, 1, 12));
  // Never typed: the remembered reference was filled in, and Enter kept it.
  EXPECT_EQ(TRN.REF.trimmed(), "R1");
}

TEST_F(EntryForm, SecondEntryForTheSameScheduleAndReferenceIsAccepted) {
  stored_entry("A100", "002", "Pump", "Belts");
  SAVEREF = "OWN-REF";
  TRANS.get(0);
  TRN = TrnRecord{};
  // Equipment, description and date are filled in beforehand, so the completion pass has no blank
  // required field to stop at. Only the date differs from the stored entry.
  TRN.MASTNO = "A100";
  TRN.DESCNO = "002";
  TRN.DAT = chrono_day(1990, 1, 13);
  ACTION = 1;
  keys().type(KEY_CTRL_ENTER);
  run(UPDENTRIES);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(TRANS.record_count(), 2);
  // A refused duplicate would have sounded the alarm.
  EXPECT_EQ(beeps(), 0);
}

TEST_F(EntryForm, EscInTheScheduleTableKeepsTheCursorInEqptNo) {
  TRANS.get(0);
  TRN = TrnRecord{};
  ACTION = 1;
  // No schedule exists for B900, so Enter opens the table and Esc closes it without a pick.
  keys().type_text("B900");
  keys().type({KEY_ENTER, KEY_ESC});
  ASSERT_TRUE(run_until_waiting(UPDENTRIES));
  // Row 5 of the window, the Eqpt No. field.
  EXPECT_EQ(keys().last_presented().cursor_row, waiting_window().top + 4);
  EXPECT_EQ(TRANS.record_count(), 0);
}

}  // namespace
}  // namespace talloway::testing
