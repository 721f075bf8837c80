// `talloway report NAME`: for every report, the bytes written to a file (and to
// standard output) are exactly the bytes the printer gets when the same report is
// chosen from the menus of the running program on the same files.
#include "batch_fixture.h"
#include "reports/printer.h"
#include "shell/batch_fields.h"
#include "shell/shell_fixture.h"

namespace talloway::testing {
namespace {

void fill_files(const std::filesystem::path& d, std::int32_t today) {
  open_files_in(d);
  for (const char* loc : {"Annex", "Main"}) {
    LOCATES.clear();
    LOC.LOCATE = loc;
    ASSERT_EQ(LOCATES.add(), 0);
  }
  for (auto [no, text] : {std::pair{"001", "Oil change"}, {"002", "Belt check"}}) {
    DESCFIL.clear();
    DSC.DESCNO = no;
    DSC.DSCDESC = text;
    ASSERT_EQ(DESCFIL.add(), 0);
  }
  for (int i = 0; i < 40; ++i) {  // enough for a second page in the longer reports
    std::string m = "EQ" + std::to_string(100 + i);
    PLXAST.clear();
    PLX.MASTNO = m;
    PLX.LOCATION = i % 3 ? "Main" : "Annex";
    PLX.NAME = "Machine " + std::to_string(i);
    PLX.PURDAT = " 1/02/99";
    PLX.COST = 1000 + i * 10.5;
    PLX.DEPR = i * 3.25;
    ASSERT_EQ(PLXAST.add(), 0);
    PLXAINT.clear();
    MNT.MASTNO = m;
    MNT.DESCNO = i % 2 ? "001" : "002";
    MNT.NAME = PLX.NAME;
    MNT.MDESC = i % 2 ? "Oil change" : "Belt check";
    MNT.DYINTERVL = static_cast<std::int16_t>(10 + i);
    MNT.LAST = today - 20;
    MNT.NEXT = today - 20 + MNT.DYINTERVL;
    MNT.LASCOST = 20 + i;
    MNT.COSTODAT = 100 + i * 7.75;
    ASSERT_EQ(PLXAINT.add(), 0);
    if (i % 4 == 0) {
      TRANS.clear();
      TRN.MASTNO = m;
      TRN.MNAME = PLX.NAME;
      TRN.DESCNO = MNT.DESCNO;
      TRN.MDESC = MNT.MDESC;
      TRN.DAT = today - i;
      TRN.REF = i % 8 ? "WO-1" : "WO-2";
      TRN.COST = 12.5 + i;
      ASSERT_EQ(TRANS.add(), 0);
    }
  }
  close_all_files();
}

class ReportCommandTest : public ShellTest {};

TEST_F(ReportCommandTest, EveryReportIsByteForByteWhatTheMenuPrints) {
  struct Case { const char* name; std::vector<int> menu_keys; };
  // From the main menu: f opens the reports menu, a the entries menu; a letter
  // lights an item and Enter chooses it. The due report asks for its date first
  // (Enter takes today's); the entries reports are on the entries menu.
  const std::vector<int> reports = {'f', KEY_ENTER};
  const std::vector<int> entries = {'a', KEY_ENTER};
  auto via = [](std::vector<int> menu, std::vector<int> rest) {
    menu.insert(menu.end(), rest.begin(), rest.end());
    return menu;
  };
  const Case cases[] = {
      {"due", via(reports, {'a', KEY_ENTER, KEY_ENTER})},
      {"entries", via(entries, {'b', KEY_ENTER})},
      {"byref", via(entries, {'c', KEY_ENTER})},
      {"costs", via(reports, {'c', KEY_ENTER})},
      {"summary", via(reports, {'d', KEY_ENTER})},
      {"bytype", via(reports, {'e', KEY_ENTER})},
      {"summarybytype", via(reports, {'f', KEY_ENTER})},
      {"equipment", via(reports, {'g', KEY_ENTER})},
      {"bylocation", via(reports, {'h', KEY_ENTER})},
      {"values", via(reports, {'i', KEY_ENTER})},
      {"schedules", via(reports, {'j', KEY_ENTER})},
      {"descriptions", via(reports, {'k', KEY_ENTER})},
      {"locations", via(reports, {'l', KEY_ENTER})},
  };
  fill_files(dir_, today_);
  const std::string today_setting = "TALLOWAY_TODAY=" + iso_date(today_);
  for (const Case& c : cases) {
    next_run();
    auto owned = std::make_unique<MemorySink>();
    MemorySink* sink = owned.get();
    set_printer(std::move(owned));
    std::vector<int> keys{KEY_ENTER};  // the title screen
    keys.insert(keys.end(), c.menu_keys.begin(), c.menu_keys.end());
    keys.insert(keys.end(), {KEY_CTRL_ESC, KEY_CTRL_ESC});  // out of the menu, then the program
    EXPECT_EQ(run(keys), 0) << c.name;
    const std::string printed = sink->bytes;
    set_printer(std::make_unique<MemorySink>());
    next_run();
    ASSERT_GT(printed.size(), 66u) << c.name << ": the menu printed nothing";

    auto out = dir_ / (std::string(c.name) + ".prn");
    auto r = run_talloway(dir_, {"report", c.name, "--output", out.string()}, {today_setting});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(file_text(out), printed) << c.name;
    std::filesystem::remove(out);
  }
  // Standard output carries the same bytes.
  auto r = run_talloway(dir_, {"report", "locations"}, {today_setting});
  EXPECT_EQ(r.status, 0);
  next_run();
  auto owned = std::make_unique<MemorySink>();
  MemorySink* sink = owned.get();
  set_printer(std::move(owned));
  EXPECT_EQ(run({KEY_ENTER, 'f', KEY_ENTER, 'l', KEY_ENTER, KEY_CTRL_ESC, KEY_CTRL_ESC}), 0);
  EXPECT_EQ(r.out, sink->bytes);
  set_printer(std::make_unique<MemorySink>());
}

TEST_F(ReportCommandTest, DateOptionAndUnknownNames) {
  fill_files(dir_, today_);
  auto r = run_talloway(dir_, {"report", "due", "--date", "1999-01-01"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The heading shows the due date, and nothing is due by it.
  EXPECT_NE(r.out.find("SCHEDULED MAINTENANCE DUE THRU  1/01/99"), std::string::npos);
  EXPECT_EQ(r.out.find("EQ1"), std::string::npos);
  r = run_talloway(dir_, {"report", "nosuch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the reports are: due entries"), std::string::npos) << r.err;
  r = run_talloway(dir_, {"report"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(dir_, {"report", "due", "--output", (dir_ / "no" / "such" / "dir").string()});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace talloway::testing
