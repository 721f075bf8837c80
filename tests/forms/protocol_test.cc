// The cycle every form runs, shown on the two plainest forms: abandoning, duplicate
// keys, changes that keep the key, completion passes, the delete confirmation and a
// write the file manager refuses.
#include <string>

#include "form_session.h"
#include "forms/forms.h"

namespace talloway::testing {
namespace {

using ProtocolTest = FormSession;

constexpr int kLocRows = 7, kLocCols = 36;
constexpr int kDescRows = 7, kDescCols = 38;

std::string locs_message(const CellScreen& s, WindowAt w) {
  return screen_text(s, w.top + 2, w.left + 3, 30);
}

TEST_F(ProtocolTest, AddThenEscInFirstFieldWritesNothing) {
  ACTION = 1;
  keys().type(KEY_ESC);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 1);
  EXPECT_EQ(LOCATES.record_count(), 0);
}

TEST_F(ProtocolTest, UpIntoTheFirstFieldDoesNotLeave) {
  ACTION = 1;
  keys().type(KEY_UP);
  ASSERT_TRUE(run_until_waiting(UPDLOCS));  // back in the location field, waiting
  const CellScreen& s = keys().last_presented();
  WindowAt w = find_window(s, kLocRows, kLocCols);
  ASSERT_TRUE(w.found());
  EXPECT_EQ(s.cursor_row, w.top + 4);
  EXPECT_EQ(ACTION, 1);
}

TEST_F(ProtocolTest, DuplicateKeyKeepsTheCursorWithMessageAndAlarm) {
  add_location("SHOP");
  LOCATES.get(0);  // no current record, as the table leaves it for an add
  LOC = LocRecord{};
  ACTION = 1;
  keys().type_text("shop");  // the key compares without regard to case
  keys().type(KEY_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDLOCS));
  const CellScreen& s = keys().last_presented();
  WindowAt w = find_window(s, kLocRows, kLocCols);
  ASSERT_TRUE(w.found());
  EXPECT_EQ(locs_message(s, w), "    CREATES DUPLICATE ENTRY   ");
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(s.cursor_row, w.top + 4);  // still in the location field
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(ProtocolTest, DuplicateMessageGivesWayOnceTheValueIsUnique) {
  add_location("SHOP");
  LOCATES.get(0);
  LOC = LocRecord{};
  ACTION = 1;
  keys().type_text("shop");
  keys().type(KEY_ENTER);
  keys().type(KEY_CTRL_END);  // clears the field from the cursor, at its start
  keys().type_text("shop2");
  keys().type(KEY_ENTER);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(LOC.LOCATE.trimmed(), "shop2");
  EXPECT_EQ(LOCATES.record_count(), 2);
  // The written record is the current one.
  std::int32_t written = LOCATES.pointer();
  ASSERT_EQ(LOCATES.get(written), 0);
  EXPECT_EQ(LOC.LOCATE.trimmed(), "shop2");
}

TEST_F(ProtocolTest, ChangeThatKeepsTheKeyIsNoDuplicate) {
  add_description("001", "Oil change");
  DSC = DscRecord{};
  DSC.DESCNO = "001";
  ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
  ACTION = 2;
  keys().type(KEY_ENTER);     // the number as it was
  keys().type(KEY_CTRL_END);  // a new text
  keys().type_text("Oil and filter");
  keys().type(KEY_ENTER);
  run(UPDDESC);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(beeps(), 0);
  EXPECT_EQ(DESCFIL.record_count(), 1);
  DSC = DscRecord{};
  DSC.DESCNO = "001";
  ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
  EXPECT_EQ(DSC.DSCDESC.trimmed(), "Oil and filter");
}

TEST_F(ProtocolTest, MessageLineShowsTheActionCentred) {
  add_description("001", "Oil change");
  DSC.DESCNO = "001";
  ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
  ACTION = 2;
  ASSERT_TRUE(run_until_waiting(UPDDESC));
  const CellScreen& s = keys().last_presented();
  WindowAt w = find_window(s, kDescRows, kDescCols);
  ASSERT_TRUE(w.found());
  // 22 characters in 30: four blanks in front, four after.
  EXPECT_EQ(screen_text(s, w.top + 2, w.left + 4, 30), "    Record will be Changed    ");
  EXPECT_EQ(MESSAGE.view(), "    Record will be Changed    ");
}

TEST_F(ProtocolTest, CtrlEnterAddsARecordWhoseRequiredFieldsAreFilled) {
  ACTION = 1;
  keys().type_text("Yard");
  keys().type(KEY_CTRL_ENTER);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(LOCATES.record_count(), 1);
  LOC = LocRecord{};
  LOC.LOCATE = "YARD";
  EXPECT_EQ(LOCATES.get(LOC_LOCNDX), 0);
  EXPECT_EQ(LOC.LOCATE.trimmed(), "Yard");  // the case typed is kept
}

TEST_F(ProtocolTest, CtrlEnterStopsAtABlankRequiredField) {
  ACTION = 1;
  keys().type_text("007");
  keys().type(KEY_CTRL_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDDESC));
  const CellScreen& s = keys().last_presented();
  WindowAt w = find_window(s, kDescRows, kDescCols);
  ASSERT_TRUE(w.found());
  EXPECT_EQ(s.cursor_row, w.top + 5);  // waiting in Description
  EXPECT_EQ(DESCFIL.record_count(), 0);
  EXPECT_EQ(ACTION, 1);
}

TEST_F(ProtocolTest, CtrlEnterPassRunsTheDuplicateTest) {
  add_description("007", "Belts");
  DESCFIL.get(0);
  DSC = DscRecord{};
  ACTION = 1;
  keys().type_text("007");
  keys().type(KEY_CTRL_ENTER);
  ASSERT_TRUE(run_until_waiting(UPDDESC));
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(MESSAGE.trimmed(), "    CREATES DUPLICATE ENTRY");
  EXPECT_EQ(DESCFIL.record_count(), 1);
}

TEST_F(ProtocolTest, PassStoppedAtBlankFieldFinishesAfterIt) {
  ACTION = 1;
  keys().type_text("007");
  keys().type(KEY_CTRL_ENTER);
  keys().type_text("Belts");
  keys().type(KEY_ENTER);
  run(UPDDESC);
  EXPECT_EQ(ACTION, 0);
  DSC = DscRecord{};
  DSC.DESCNO = "007";
  ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
  EXPECT_EQ(DSC.DSCDESC.trimmed(), "Belts");
}

class DeleteConfirmation : public FormSession {
 protected:
  void SetUp() override {
    FormSession::SetUp();
    add_location("SHOP");
    add_location("YARD");
    LOC.LOCATE = "SHOP";
    ASSERT_EQ(LOCATES.get(LOC_LOCNDX), 0);
    ACTION = 3;
  }
  bool shop_exists() {
    LOC.LOCATE = "SHOP";
    return LOCATES.get(LOC_LOCNDX) == 0;
  }
};

TEST_F(DeleteConfirmation, OpensAtTheConfirmationAndOnlyEnterConfirms) {
  keys().type({'x', KEY_CTRL_ENTER, ' '});
  ASSERT_TRUE(run_until_waiting(UPDLOCS));
  const CellScreen& s = keys().last_presented();
  WindowAt w = find_window(s, kLocRows, kLocCols);
  ASSERT_TRUE(w.found());
  EXPECT_EQ(locs_message(s, w), "     Press Enter to Delete    ");
  EXPECT_EQ(beeps(), 3);  // a letter, Ctrl+Enter's pass and the blank all beep
  EXPECT_FALSE(s.cursor_visible);  // no entry field is being edited
  EXPECT_TRUE(shop_exists());
  EXPECT_EQ(LOCATES.record_count(), 2);
}

TEST_F(DeleteConfirmation, EnterDeletes) {
  keys().type({'x', KEY_ENTER});
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(LOCATES.record_count(), 1);
  EXPECT_FALSE(shop_exists());
}

TEST_F(DeleteConfirmation, EscLeavesWithoutDeleting) {
  keys().type(KEY_ESC);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 3);
  EXPECT_TRUE(shop_exists());
  EXPECT_EQ(LOCATES.record_count(), 2);
}

TEST_F(DeleteConfirmation, CtrlEscLeavesWithoutDeleting) {
  keys().type(KEY_CTRL_ESC);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 3);
  EXPECT_EQ(LOCATES.record_count(), 2);
}

// A write the file manager refuses (here an add while the record holding the same key
// is current, so the field's duplicate test lets it through): the program-stop box
// shows the error, and the form ends as an abandoned one.
class RefusedWrite : public FormSession {
 protected:
  void SetUp() override {
    FormSession::SetUp();
    add_location("SHOP");
    LOC.LOCATE = "SHOP";
    ASSERT_EQ(LOCATES.get(LOC_LOCNDX), 0);
    ACTION = 1;
    keys().type(KEY_ENTER);
  }
};

TEST_F(RefusedWrite, ShowsTheProgramStopBox) {
  ASSERT_TRUE(run_until_waiting(UPDLOCS));
  const CellScreen& s = keys().last_presented();
  bool shown = false;
  for (int r = 10; r <= 16; ++r)
    if (screen_text(s, r, 1, 80).find("'CREATES DUPLICATE KEY'") != std::string::npos) shown = true;
  EXPECT_TRUE(shown);
}

TEST_F(RefusedWrite, ContinuingReturnsAsAnAbandonedForm) {
  keys().type(KEY_ENTER);  // continue in the program-stop box
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 1);
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(RefusedWrite, EscInTheBoxEndsTheProgram) {
  keys().type(KEY_ESC);
  try {
    UPDLOCS();
    ADD_FAILURE() << "the form returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(ProtocolTest, CtrlEscAfterEditsWritesNothing) {
  add_location("SHOP");
  LOC.LOCATE = "SHOP";
  ASSERT_EQ(LOCATES.get(LOC_LOCNDX), 0);
  ACTION = 2;
  keys().type_text("X");
  keys().type(KEY_CTRL_ESC);
  run(UPDLOCS);
  EXPECT_EQ(ACTION, 2);
  LOC.LOCATE = "SHOP";
  EXPECT_EQ(LOCATES.get(LOC_LOCNDX), 0);
  EXPECT_EQ(LOCATES.record_count(), 1);
}

}  // namespace
}  // namespace talloway::testing
