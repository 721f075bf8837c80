// The equipment form: the shown value, the location picked from the location table,
// and the deletion of the equipment's own schedules with it.
#include <string>
#include <vector>

#include "browse/tables.h"
#include "files/data_file.h"
#include "support/file_bytes.h"
#include "form_session.h"
#include "forms/forms.h"

namespace talloway::testing {
namespace {

constexpr int kMastRows = 16, kMastCols = 51;

class EquipmentForm : public FormSession {
 protected:
  void read_equipment(const char* no) {
    PLX = PlxRecord{};
    PLX.MASTNO = no;
    ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0) << no;
  }
  bool equipment_exists(const char* no) {
    PLX = PlxRecord{};
    PLX.MASTNO = no;
    return PLXAST.get(PLX_MNTNDX) == 0;
  }
  // The screen the form waits on, and its window.
  WindowAt waiting_window() {
    WindowAt w = find_window(keys().last_presented(), kMastRows, kMastCols);
    EXPECT_TRUE(w.found());
    return w;
  }
};

TEST_F(EquipmentForm, ValueIsCostLessDepreciation) {
  struct Case {
    double cost, depr;
    const char* shown;
  };
  for (const Case& c : {Case{150.00, 25.50, "     124.50 "}, Case{100.00, 149.50, "      49.50-"}}) {
    SCOPED_TRACE(c.shown);
    add_equipment("A100", "Pump", "Shop", c.cost, c.depr);
    read_equipment("A100");
    ACTION = 2;
    ASSERT_TRUE(run_until_waiting(UPDMAST));
    WindowAt w = waiting_window();
    EXPECT_EQ(screen_text(keys().last_presented(), w.top + 13, w.left + 18, 12), c.shown);
    // The value is shown only.
    EXPECT_EQ(PLXAST.record_count(), 1);
    ASSERT_EQ(PLXAST.del(), 0);
  }
}

// The purchase date is kept as its display text: shown from it, typed as a date and
// written back as text.
TEST_F(EquipmentForm, PurchaseDateIsKeptAsText) {
  add_location("Shop");
  add_equipment("A100", "Pump", "Shop");
  read_equipment("A100");
  PLX.PURDAT = "12/01/88";
  ASSERT_EQ(PLXAST.put(), 0);
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // to Purchase Date
  ASSERT_TRUE(run_until_waiting(UPDMAST));
  WindowAt w = waiting_window();
  EXPECT_EQ(screen_text(keys().last_presented(), w.top + 7, w.left + 18, 8), "12/01/88");

  read_equipment("A100");
  ACTION = 2;
  keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
  keys().type_text("031589");  // in either editing mode
  keys().type(KEY_CTRL_ENTER);
  keys().type(KEY_ENTER);  // the pass opens the location table: pick the location
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  read_equipment("A100");
  EXPECT_EQ(PLX.PURDAT.view(), " 3/15/89");
  EXPECT_EQ(PLX.LOCATION.trimmed(), "Shop");
}

class EquipmentDelete : public EquipmentForm {
 protected:
  void SetUp() override {
    EquipmentForm::SetUp();
    add_equipment("A050", "Lathe");
    add_equipment("A100", "Pump");
    add_equipment("A200", "Press");
    add_schedule("A200", "001");
    add_schedule("A100", "002");
    add_schedule("A050", "001");
    add_schedule("A100", "001");
    add_schedule("A1000", "001");  // a longer number that starts with the same text
  }
};

TEST_F(EquipmentDelete, DeletesOnlyItsOwnSchedules) {
  read_equipment("A100");
  ACTION = 3;
  keys().type(KEY_ENTER);
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  EXPECT_FALSE(equipment_exists("A100"));
  EXPECT_TRUE(equipment_exists("A200"));
  EXPECT_EQ(schedules(), (std::vector<std::string>{"A050/001", "A1000/001", "A200/001"}));
}

// A schedule of the equipment that fails its check is shown in the program-stop box
// and stays; the equipment and its other schedules go.
TEST_F(EquipmentDelete, ADamagedScheduleIsShownAndStays) {
  close_all_files();
  std::vector<char> b = file_bytes(path("PLXAINT.DAT"));
  b[DataFile::kHeaderSize + DataFile::slot_size_of(PLXAINT_DECL) + 5] ^= 0x02;  // A100/002
  put_bytes(path("PLXAINT.DAT"), b);
  open_files();
  read_equipment("A100");
  ACTION = 3;
  keys().type({KEY_ENTER, KEY_ENTER});  // the confirmation, then the box
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  EXPECT_FALSE(equipment_exists("A100"));
  bool boxed = false;
  for (const auto& sc : con.screens) boxed |= screen_text(sc, 13, 1, 80).find("'DAMAGED RECORD'") != std::string::npos;
  EXPECT_TRUE(boxed);
  EXPECT_EQ(PLXAINT.get(2), kDamagedRecord);
  EXPECT_EQ(PLXAINT.get(4), kRecordNotFound) << "A100/001 was deleted";
  for (std::int32_t n : {1, 3, 5}) EXPECT_EQ(PLXAINT.get(n), 0) << n;
}

TEST_F(EquipmentDelete, EscAtTheConfirmationDeletesNothing) {
  read_equipment("A100");
  ACTION = 3;
  keys().type(KEY_ESC);
  run(UPDMAST);
  EXPECT_EQ(ACTION, 3);
  EXPECT_TRUE(equipment_exists("A100"));
  EXPECT_EQ(schedules().size(), 5u);
}

TEST_F(EquipmentDelete, WithoutSchedulesOnlyTheEquipmentGoes) {
  add_equipment("B300", "Drill");
  read_equipment("B300");
  ACTION = 3;
  keys().type(KEY_ENTER);
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  EXPECT_FALSE(equipment_exists("B300"));
  EXPECT_EQ(schedules().size(), 5u);
  EXPECT_EQ(PLXAST.record_count(), 3);
}

// A schedule being edited while the equipment is deleted keeps its edits in the buffer
// and stays the current record of PLXAINT.
TEST_F(EquipmentDelete, ScheduleBeingEditedSurvivesTheDeletion) {
  MNT = MntRecord{};
  MNT.MASTNO = "A200";
  MNT.DESCNO = "001";
  ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
  const std::int32_t edited = PLXAINT.pointer();
  MNT.DYINTERVL = 77;
  MNT.MDESC = "edited, not written";
  read_equipment("A100");
  ACTION = 3;
  keys().type(KEY_ENTER);
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(MNT.MASTNO.trimmed(), "A200");
  EXPECT_EQ(MNT.DYINTERVL, 77);
  EXPECT_EQ(MNT.MDESC.trimmed(), "edited, not written");
  EXPECT_EQ(PLXAINT.pointer(), edited);
}

TEST_F(EquipmentDelete, NoCurrentScheduleStaysNone) {
  PLXAINT.get(0);
  MNT = MntRecord{};
  read_equipment("A100");
  ACTION = 3;
  keys().type(KEY_ENTER);
  run(UPDMAST);
  EXPECT_EQ(PLXAINT.pointer(), 0);
  EXPECT_TRUE(MNT.MASTNO.blank());
}

class EquipmentLocation : public EquipmentForm {
 protected:
  void SetUp() override {
    EquipmentForm::SetUp();
    add_location("Attic");
    add_location("Shop");
    add_location("Yard");
    PLXAST.get(0);
    PLX = PlxRecord{};
    ACTION = 1;
    keys().type_text("a100");
    keys().type(KEY_ENTER);
    keys().type_text("Pump");
    keys().type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});  // Name, Serial, Date, From
  }
};

TEST_F(EquipmentLocation, TableOpensAfterFromAndThePickFillsTheLocation) {
  // The location table opens on the first location; Down, Enter picks "Shop".
  keys().type({KEY_DOWN, KEY_ENTER});
  ASSERT_TRUE(run_until_waiting(UPDMAST));
  WindowAt w = waiting_window();
  const CellScreen& s = keys().last_presented();
  EXPECT_EQ(screen_text(s, w.top + 10, w.left + 18, 10), "Shop      ");
  EXPECT_EQ(s.cursor_row, w.top + 11);  // in Cost
  EXPECT_EQ(PLX.LOCATION.trimmed(), "Shop");
}

TEST_F(EquipmentLocation, RecordIsWrittenWithThePickedLocation) {
  keys().type({KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  ASSERT_EQ(PLXAST.record_count(), 1);
  PLX = PlxRecord{};
  PLX.MASTNO = "A100";  // typed in lower case, kept in capitals
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  EXPECT_EQ(PLX.MASTNO.trimmed(), "A100");
  EXPECT_EQ(PLX.NAME.trimmed(), "Pump");
  EXPECT_EQ(PLX.LOCATION.trimmed(), "Shop");
}

TEST_F(EquipmentLocation, EscInTheTableGoesBackToFrom) {
  keys().type(KEY_ESC);
  ASSERT_TRUE(run_until_waiting(UPDMAST));
  WindowAt w = waiting_window();
  const CellScreen& s = keys().last_presented();
  EXPECT_EQ(s.cursor_row, w.top + 8);  // in From
  EXPECT_TRUE(PLX.LOCATION.blank());
  EXPECT_EQ(PLXAST.record_count(), 0);
}

TEST_F(EquipmentLocation, BackFromCostReopensTheTable) {
  // Pick Shop, then Up from Cost: the table opens again; Esc there leads to From.
  keys().type({KEY_DOWN, KEY_ENTER, KEY_UP, KEY_ESC});
  ASSERT_TRUE(run_until_waiting(UPDMAST));
  WindowAt w = waiting_window();
  EXPECT_EQ(keys().last_presented().cursor_row, w.top + 8);
  EXPECT_EQ(PLX.LOCATION.trimmed(), "Shop");  // the earlier pick stays
}

TEST_F(EquipmentForm, CtrlEnterInAChangeOpensTheLocationTableInThePass) {
  add_location("Attic");
  add_location("Shop");
  add_equipment("A100", "Pump", "Shop", 10, 1);
  read_equipment("A100");
  ACTION = 2;
  keys().type(KEY_DOWN);        // to Name
  keys().type(KEY_CTRL_ENTER);  // the pass stops in the location table ...
  keys().type(KEY_UP);          // ... which opens on Shop; Up to Attic
  keys().type(KEY_ENTER);       // picked: the pass runs on and rewrites the record
  run(UPDMAST);
  EXPECT_EQ(ACTION, 0);
  read_equipment("A100");
  EXPECT_EQ(PLX.LOCATION.trimmed(), "Attic");
  EXPECT_EQ(PLX.COST, 10);
}

TEST_F(EquipmentForm, EscFromTheLocationTableEndsThePassInFrom) {
  add_location("Shop");
  add_equipment("A100", "Pump", "Shop", 10, 1);
  read_equipment("A100");
  ACTION = 2;
  keys().type(KEY_DOWN);        // to Name
  keys().type_text("X");        // an edit ...
  keys().type(KEY_CTRL_ENTER);  // ... taken by the pass, which opens the location table
  keys().type(KEY_ESC);         // nothing picked
  ASSERT_TRUE(run_until_waiting(UPDMAST));
  WindowAt w = waiting_window();
  EXPECT_EQ(keys().last_presented().cursor_row, w.top + 8);  // in From
  read_equipment("A100");
  EXPECT_EQ(PLX.NAME.trimmed(), "Pump");  // nothing written
}

}  // namespace
}  // namespace talloway::testing
