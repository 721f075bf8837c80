// The maintenance schedule form: look-ups of equipment and description, the copied
// name and description, the next date derived from last date and interval, one
// schedule per equipment and description, and SAVEREF.
#include <string>
#include <vector>

#include "browse/tables.h"
#include "form_session.h"
#include "forms/forms.h"

namespace talloway::testing {
namespace {

constexpr int kMaintRows = 15, kMaintCols = 42;

class ScheduleForm : public FormSession {
 protected:
  void SetUp() override {
    FormSession::SetUp();
    add_equipment("A100", "Pump");
    add_equipment("A500", "Press");
    add_description("001", "Oil change");
    add_description("002", "Belts");
    PLXAST.get(0);
    DESCFIL.get(0);
  }
  void read_schedule(const char* no, const char* desc) {
    MNT = MntRecord{};
    MNT.MASTNO = no;
    MNT.DESCNO = desc;
    ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0) << no << "/" << desc;
  }
  WindowAt waiting_window() {
    WindowAt w = find_window(keys().last_presented(), kMaintRows, kMaintCols);
    EXPECT_TRUE(w.found());
    return w;
  }
  std::string shown(int row, int width) {
    WindowAt w = waiting_window();
    return screen_text(keys().last_presented(), w.top + row - 1, w.left + 19, width);
  }
  void start_new() {
    PLXAINT.get(0);
    MNT = MntRecord{};
    ACTION = 1;
  }
};

TEST_F(ScheduleForm, NextDateIsLastDatePlusIntervalAndIsStored) {
  start_new();
  TRN.REF = "R-0042";
  keys().type_text("A100");
  keys().type(KEY_ENTER);  // an existing equipment: no table
  keys().type_text("001");
  keys().type(KEY_ENTER);
  keys().type_text("30");
  keys().type(KEY_ENTER);
  keys().type_text("011090");  // 10 January 1990
  keys().type(KEY_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  EXPECT_EQ(shown(12, 8), " 2/09/90");
  EXPECT_EQ(shown(6, 20), "Pump                ");
  EXPECT_EQ(shown(8, 20), "Oil change          ");

  start_new();
  keys().type_text("A100");
  keys().type(KEY_ENTER);
  keys().type_text("001");
  keys().type(KEY_ENTER);
  keys().type_text("30");
  keys().type(KEY_ENTER);
  keys().type_text("011090");
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 0);
  read_schedule("A100", "001");
  EXPECT_EQ(MNT.LAST, chrono_day(1990, 1, 10));
  EXPECT_EQ(MNT.NEXT, chrono_day(1990, 2, 9));
  EXPECT_EQ(MNT.NAME.trimmed(), "Pump");
  EXPECT_EQ(MNT.MDESC.trimmed(), "Oil change");
  EXPECT_EQ(SAVEREF.trimmed(), "R-0042");
}

TEST_F(ScheduleForm, ChangingTheIntervalShowsTheNewNextDateAtOnce) {
  add_schedule("A100", "001", "Pump", "Oil change", 30, chrono_day(1990, 1, 10));
  read_schedule("A100", "001");
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER});  // through Eqpt. No. and Desc. No.
  keys().type_text("45");               // the interval starts in insert mode
  keys().type(KEY_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  EXPECT_EQ(shown(12, 8), " 2/24/90");
  EXPECT_EQ(MNT.NEXT, chrono_day(1990, 2, 24));
}

TEST_F(ScheduleForm, SecondScheduleForTheSamePairIsRefused) {
  add_schedule("A100", "001", "Pump", "Oil change");
  start_new();
  keys().type_text("A100");
  keys().type(KEY_ENTER);
  keys().type_text("001");
  keys().type(KEY_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  WindowAt w = waiting_window();
  EXPECT_EQ(screen_text(keys().last_presented(), w.top + 2, w.left + 6, 30),
            "    CREATES DUPLICATE ENTRY   ");
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(keys().last_presented().cursor_row, w.top + 6);  // in Desc. No.
  EXPECT_EQ(PLXAINT.record_count(), 1);
}

TEST_F(ScheduleForm, CtrlEscAfterEditsWritesNothing) {
  add_schedule("A100", "001", "Pump", "Oil change", 30, chrono_day(1990, 1, 10));
  read_schedule("A100", "001");
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER});
  keys().type_text("45");
  keys().type({KEY_ENTER, KEY_ENTER});
  keys().type_text("12");
  keys().type({KEY_ENTER, KEY_CTRL_ESC});
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 2);
  EXPECT_EQ(MNT.DYINTERVL, 45);  // the buffer holds the edits ...
  read_schedule("A100", "001");
  EXPECT_EQ(MNT.DYINTERVL, 30);  // ... the file does not
  EXPECT_EQ(MNT.LASCOST, 0);
}

// A completion pass whose look-ups find their records at once writes the names of the
// records found, not the copies the schedule held before.
TEST_F(ScheduleForm, CompletionPassWritesUpToDateCopies) {
  add_schedule("A100", "001", "OLD NAME", "OLD DESC", 30, chrono_day(1990, 1, 10));
  read_schedule("A100", "001");
  MNT.NEXT = 0;
  ASSERT_EQ(PLXAINT.put(), 0);
  ACTION = 2;
  keys().type(KEY_CTRL_ENTER);
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 0);
  read_schedule("A100", "001");
  EXPECT_EQ(MNT.NAME.trimmed(), "Pump");
  EXPECT_EQ(MNT.MDESC.trimmed(), "Oil change");
  EXPECT_EQ(MNT.NEXT, chrono_day(1990, 2, 9));
}

TEST_F(ScheduleForm, PassingThroughEqptNoRefreshesTheStoredName) {
  add_schedule("A100", "001", "OLD NAME", "Oil change", 30, chrono_day(1990, 1, 10));
  read_schedule("A100", "001");
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 0);
  read_schedule("A100", "001");
  EXPECT_EQ(MNT.NAME.trimmed(), "Pump");
}

TEST_F(ScheduleForm, MissingEquipmentOpensTheEquipmentTable) {
  start_new();
  keys().type_text("A300");
  keys().type(KEY_ENTER);  // no such equipment: the table opens on A500
  keys().type(KEY_ENTER);  // picked
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  EXPECT_EQ(MNT.MASTNO.trimmed(), "A500");
  EXPECT_EQ(shown(5, 7), "A500   ");
  EXPECT_EQ(shown(6, 20), "Press               ");
  EXPECT_EQ(keys().last_presented().cursor_row, waiting_window().top + 6);  // Desc. No.
}

TEST_F(ScheduleForm, EscInTheEquipmentTableKeepsTheCursorInEqptNo) {
  start_new();
  keys().type_text("A300");
  keys().type({KEY_ENTER, KEY_ESC});
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  EXPECT_EQ(keys().last_presented().cursor_row, waiting_window().top + 4);
  EXPECT_EQ(ACTION, 1);
}

TEST_F(ScheduleForm, MissingDescriptionOpensTheDescriptionTable) {
  start_new();
  keys().type_text("A100");
  keys().type(KEY_ENTER);
  keys().type_text("009");
  keys().type(KEY_ENTER);  // no such description: the description table opens
  keys().type(KEY_END);    // the bar to the last one, 002
  keys().type(KEY_ENTER);  // picked
  ASSERT_TRUE(run_until_waiting(UPDMAINT));
  EXPECT_EQ(MNT.DESCNO.trimmed(), "002");
  EXPECT_EQ(shown(8, 20), "Belts               ");
}

// Deleting an equipment from the equipment look-up deletes its schedules, but the
// schedule being edited stays in the buffer and remains the record that is rewritten.
TEST_F(ScheduleForm, EquipmentDeletedFromTheLookUpLeavesTheEditedSchedule) {
  add_schedule("A050", "001", "Lathe", "Oil change", 60, chrono_day(1990, 1, 10));
  add_schedule("A100", "001");
  add_schedule("A100", "002");
  add_schedule("A500", "002", "Press", "Belts", 90, chrono_day(1990, 1, 1));
  read_schedule("A050", "001");  // its equipment is missing
  const std::int32_t edited = PLXAINT.pointer();
  ACTION = 2;
  keys().type(KEY_ENTER);  // Eqpt. No.: the equipment table opens, bar on A100
  keys().type(KEY_DEL);    // delete A100 ...
  keys().type(KEY_ENTER);  // ... confirmed, with its schedules
  keys().type(KEY_ENTER);  // pick A500
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});  // fields 3 to 7
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(schedules(), (std::vector<std::string>{"A500/001", "A500/002"}));
  read_schedule("A500", "001");
  EXPECT_EQ(PLXAINT.pointer(), edited);
  EXPECT_EQ(MNT.DYINTERVL, 60);
  EXPECT_EQ(MNT.NAME.trimmed(), "Press");
  read_schedule("A500", "002");
  EXPECT_EQ(MNT.DYINTERVL, 90);
}

// When the schedule being edited is itself among those deleted with its equipment, it
// is not written back: the rewrite is refused and the form ends as an abandoned one.
TEST_F(ScheduleForm, ScheduleDeletedWithItsEquipmentIsNotWrittenBack) {
  add_schedule("A100", "001", "Pump", "Oil change", 30, chrono_day(1990, 1, 10));
  add_schedule("A500", "002", "Press", "Belts", 90, chrono_day(1990, 1, 1));
  read_schedule("A100", "001");
  ACTION = 2;
  keys().type(KEY_CTRL_END);
  keys().type_text("A300");
  keys().type(KEY_ENTER);  // missing: the equipment table opens with the bar on A500
  keys().type({KEY_UP, KEY_DEL, KEY_ENTER});  // delete A100 and its schedules
  keys().type(KEY_ENTER);  // pick A500
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});  // fields 3 to 7
  keys().type(KEY_ENTER);  // go on from the program-stop box
  run(UPDMAINT);
  EXPECT_EQ(ACTION, 2);
  EXPECT_EQ(schedules(), (std::vector<std::string>{"A500/002"}));
}

}  // namespace
}  // namespace talloway::testing
