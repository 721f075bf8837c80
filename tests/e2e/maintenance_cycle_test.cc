// The maintenance cycle as a user works it, by keys, in build/talloway running in a
// real terminal (tmux, 80 x 25) on an empty directory: a location, a piece of
// equipment that picks it from the look-up, a description, a schedule; two entries
// keyed in against the schedule; the entries report printed; the entries processed;
// the schedule's new dates on screen in the schedule table and in the maintenance due
// display, then the due list printed for the same date; the program left with exit
// code 0. Afterwards the files are read through the file manager and the printed
// stream is compared byte for byte. The same on the indexed files and on a PostgreSQL
// database (TALLOWAY_DB), where the files are read through the same file manager.
#include "e2e_fixture.h"
#include "support/postgres.h"

namespace talloway::e2e {
namespace {

// Fails the test, showing the screen, unless the screen comes to show (or stops
// showing) the text.
#define SEE(text) ASSERT_TRUE(t.wait_for(text)) << "waiting for " << (text) << "\n" << t.plain()
#define GONE(text) ASSERT_TRUE(t.wait_gone(text)) << "waiting for " << (text) << " to go\n" << t.plain()

// The entries report of the two entries, as the printer gets it: the printer reset
// (one CR), the 8-line page heading, a 2-line detail band per entry, the total after
// a blank line, and the footing that fills the page to 66 lines.
struct Entry {
  sys_days date;
  std::string ref;
  double cost;
};
std::string entries_report(sys_days today, const Entry (&e)[2]) {
  std::string out = "\r";
  out += "\n\n\n\r" + std::string(Line().at(25, "* * *  MAINTENANCE ENTRIES  * * *").at(71, mdy(today)));
  out += "\n\n\rEQPT#    NAME                  NO.  DESCRIPTION              DATE         COST";
  out += "\n\r" + std::string(Line().at(37, "REFERENCE"));
  out += "\n\r" + std::string(78, '=') + "\r\n\r";
  double total = 0;
  for (const Entry& x : e) {
    out += std::string(Line()
                           .field(1, "PUMP01", 7)
                           .field(10, "WATER PUMP", 20)
                           .field(32, "010", 3)
                           .field(37, "OIL CHANGE", 20)
                           .at(60, mdy(x.date))
                           .at(70, money(x.cost, 10)));
    out += "\n\r" + std::string(Line().field(37, x.ref, 15)) + "\r\n\r";
    total += x.cost;
  }
  out += "\n\r" + std::string(Line().at(45, "* * *  TOTAL").at(67, money(total, 13))) + "\r\n\r";
  return out + footing(2 * 2 + 2, 55);
}

// The maintenance due report of the one schedule, due through `through`.
std::string due_report(sys_days through, sys_days last, int interval, sys_days next, double lascost) {
  std::string out = "\r\n\n\n\r" +
                    std::string(Line()
                                    .at(14, "* * *  SCHEDULED MAINTENANCE DUE THRU")
                                    .at(52, mdy(through))
                                    .at(62, "* * *")) +
                    "\n\n\rEQPT#    NAME                  DESCRIPTION\n\r" +
                    std::string(Line().at(34, "LAST-DATE     DAYS     DUE-DATE     LAST-COST")) + "\n\r" +
                    std::string(78, '=') + "\r\n\r";
  char days_text[8];
  std::snprintf(days_text, sizeof days_text, "%4d", interval);
  out += std::string(Line().field(1, "PUMP01", 7).field(10, "WATER PUMP", 20).field(32, "OIL CHANGE", 20)) +
         "\n\r" +
         std::string(Line().at(34, mdy(last)).at(48, days_text).at(57, mdy(next)).at(70, money(lascost, 10))) +
         "\r\n\n\r";
  out += "\n\r" + std::string(Line().at(32, "* * *  PROJECTED COST").at(65, money(lascost, 15))) + "\r\n\r";
  return out + footing(3 + 2, 55);
}

class MaintenanceCycle : public EndToEnd {
 protected:
  void run();
};

TEST_F(MaintenanceCycle, ByKeysFromAnEmptyDirectory) { run(); }

TEST_F(MaintenanceCycle, ByKeysOnAnEmptyPostgreSQLDatabase) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  use_database(db.conninfo());
  run();
  use_database("");  // the engine's session ends before its database is dropped
  EXPECT_TRUE(fs::is_empty(data_)) << "files made in the data directory";
}

void MaintenanceCycle::run() {
  const sys_days today = year{1990} / June / 15;
  const sys_days first_last = year{1989} / December / 1;
  const Entry entry[2] = {{year{1990} / March / 2, "WO-1", 30.00}, {year{1990} / March / 5, "WO-2", 45.25}};
  const int interval = 90;
  const sys_days new_next = entry[1].date + days{interval};
  const fs::path printer = root_ / "printer.out";

  tmux::TmuxSession t;
  start(t, "1990-06-15", printer.string());
  SEE("Press ENTER to continue...");
  t.keys("Enter");
  SEE("MAIN MENU");
  GONE("Press ENTER");

  // Locations: the empty table opens the form at once; Ins adds the second.
  t.keys("e Enter");
  SEE("Record will be Added");
  SEE("Description:");
  t.text("SHOP A");
  t.keys("Enter");
  GONE("Record will be Added");
  SEE("SHOP A");
  t.keys("Insert");
  SEE("Record will be Added");
  t.text("BAY 2");
  t.keys("Enter");
  GONE("Record will be Added");
  SEE("BAY 2");
  t.keys("Escape");
  GONE("LOCATION");

  // Equipment: after From the location table opens; the second row is picked.
  t.keys("b Enter");
  SEE("EQUIPMENT RECORD");
  for (const char* field : {"PUMP01", "WATER PUMP", "SN-4471", "011589", "ACME PUMPS"}) {
    t.text(field);
    t.keys("Enter");
  }
  SEE("LOCATION");
  SEE("BAY 2");
  t.keys("Down Enter");
  GONE("LOCATION");
  SEE("Location       SHOP A");
  t.text("1500");
  t.keys("Enter");
  t.text("250.50");
  t.keys("Enter");
  SEE("Value              1249.50");
  t.text("NEW SEALS");
  t.keys("Enter");
  GONE("EQUIPMENT RECORD");
  SEE("PUMP01  WATER PUMP           SN-4471          1/15/89     1500.00");
  t.keys("Escape");
  GONE("EQUIPMENT FILE");

  // Description.
  t.keys("d Enter");
  SEE("DESCRIPTION RECORD");
  t.text("010");
  t.keys("Enter");
  t.text("OIL CHANGE");
  t.keys("Enter");
  GONE("DESCRIPTION RECORD");
  SEE("OIL CHANGE");
  t.keys("Escape");
  GONE("DESCRIPTIONS");

  // Schedule: the equipment and description are found by their numbers; the next
  // date follows from the last date and the interval.
  t.keys("c Enter");
  SEE("MAINTENANCE RECORD");
  t.text("PUMP01");
  t.keys("Enter");
  SEE("WATER PUMP");
  t.text("010");
  t.keys("Enter");
  SEE("OIL CHANGE");
  t.text(std::to_string(interval));
  t.keys("Enter");
  t.text(typed(first_last));
  t.keys("Enter");
  SEE("Next Date       " + mdy(first_last + days{interval}));
  t.text("40");
  t.keys("Enter");
  t.text("200");
  t.keys("Enter");
  GONE("MAINTENANCE RECORD");
  SEE("PUMP01  WATER PUMP           OIL CHANGE             90 " + mdy(first_last) + " " +
      mdy(first_last + days{interval}));
  t.keys("Escape");
  GONE("MAINTENANCE FILE");

  // Two entries, each naming the schedule through the schedule look-up.
  t.keys("a Enter");
  SEE("Process Entries");
  t.keys("a Enter");
  for (int i = 0; i < 2; ++i) {
    if (i == 1) t.keys("Insert");
    SEE("Record will be Added");
    t.text("PUMP01");
    t.keys("Enter");
    SEE("MAINTENANCE FILE");
    t.keys("Enter");
    GONE("MAINTENANCE FILE");
    SEE("Description OIL CHANGE");
    t.text(typed(entry[i].date));
    t.keys("Enter");
    t.text(entry[i].ref);
    t.keys("Enter");
    char cost[16];
    std::snprintf(cost, sizeof cost, "%.2f", entry[i].cost);
    t.text(cost);
    t.keys("Enter");
    GONE("Record will be Added");
    SEE(mdy(entry[i].date) + " " + entry[i].ref);
  }
  t.keys("Escape");
  GONE("REFERENCE");
  SEE("Print Report by Name");

  // The entries report, by name.
  t.keys("b Enter");
  ASSERT_TRUE(wait_line_feeds(printer, 66)) << file_bytes(printer);

  // Processing: the schedule table then shows the second entry's date as the last
  // date and the next date counted from it.
  t.keys("d Enter");
  t.keys("Escape");
  GONE("Process Entries");
  t.keys("c Enter");
  SEE("MAINTENANCE FILE");
  SEE("PUMP01  WATER PUMP           OIL CHANGE             90 " + mdy(entry[1].date) + " " + mdy(new_next));
  t.keys("Escape");
  GONE("MAINTENANCE FILE");

  // Maintenance due: shown through its next date, not through the day before. The
  // date prompt starts with today; with nothing due the schedule form opens to add,
  // and leaving it leaves the empty table.
  t.keys("f Enter");
  SEE("* * *  REPORTS  * * *");
  t.keys("b Enter");
  SEE("Date:  " + mdy(today));
  t.text(typed(new_next));
  t.keys("Enter");
  SEE("SCHEDULED MAINTENANCE");
  SEE("PUMP01  WATER PUMP           OIL CHANGE             90 " + mdy(entry[1].date) + " " + mdy(new_next));
  t.keys("Escape");
  GONE("SCHEDULED MAINTENANCE");
  SEE("X. Exit");
  t.keys("b Enter");
  SEE("Date:  " + mdy(new_next));
  t.text(typed(new_next - days{1}));
  t.keys("Enter");
  SEE("SCHEDULED MAINTENANCE");
  SEE("Record will be Added");
  EXPECT_EQ(t.plain().find("PUMP01"), std::string::npos) << t.plain();
  t.keys("Escape");
  GONE("SCHEDULED MAINTENANCE");
  SEE("X. Exit");

  // The printed due list shares the date last entered, and the same rule.
  t.keys("a Enter");
  SEE("Date:  " + mdy(new_next - days{1}));
  t.text(typed(new_next));
  t.keys("Enter");
  ASSERT_TRUE(wait_line_feeds(printer, 2 * 66)) << file_bytes(printer);
  GONE("MAINTENANCE DUE DATE");

  t.keys("Escape");
  GONE("* * *  REPORTS  * * *");
  SEE("MAIN MENU");
  t.keys("Escape");
  ASSERT_EQ(t.exit_status(), 0) << t.plain();

  // The files, read through the file manager.
  open_files();
  MNT.MASTNO = "PUMP01";
  MNT.DESCNO = "010";
  ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
  EXPECT_EQ(MNT.LAST, day_no(entry[1].date));
  EXPECT_EQ(MNT.NEXT, day_no(new_next));
  EXPECT_EQ(MNT.LASCOST, 45.25);
  EXPECT_EQ(MNT.COSTODAT, 200.0 + 30.00 + 45.25);
  EXPECT_EQ(MNT.DYINTERVL, interval);
  EXPECT_EQ(MNT.NAME.trimmed(), "WATER PUMP");
  EXPECT_EQ(MNT.MDESC.trimmed(), "OIL CHANGE");
  EXPECT_EQ(PLXAINT.record_count(), 1);
  EXPECT_EQ(TRANS.record_count(), 0);
  TRANS.set(TRN_TRNNDX);
  EXPECT_TRUE(TRANS.eof());
  PLX.MASTNO = "PUMP01";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  EXPECT_EQ(PLX.LOCATION.trimmed(), "SHOP A");
  EXPECT_EQ(std::string(PLX.PURDAT.view()), " 1/15/89");
  EXPECT_EQ(PLX.COST, 1500.0);
  EXPECT_EQ(PLX.DEPR, 250.5);
  EXPECT_EQ(PLX.OTHER.trimmed(), "NEW SEALS");
  EXPECT_EQ(LOCATES.record_count(), 2);
  DSC.DESCNO = "010";
  ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
  EXPECT_EQ(DSC.DSCDESC.trimmed(), "OIL CHANGE");
  close_all_files();

  // The printed entries report and due list: the very bytes, a page of 66 lines each.
  std::string printed = file_bytes(printer);
  EXPECT_EQ(line_feeds(printed), 2 * 66);
  EXPECT_TRUE(same_bytes(printed, entries_report(today, entry) +
                         due_report(new_next, entry[1].date, interval, new_next, entry[1].cost)));
}

}  // namespace
}  // namespace talloway::e2e
