// PRNTMANDUE's selection and stream, and the MANDUE window that asks for DUEDATE.
#include "report_fixture.h"
#include "reports/reports.h"

namespace talloway::testing {
namespace {

// Compares whole printer byte streams, rebuilt from the band helpers below, with what PRNTMANDUE
// writes for a handful of schedules, and drives MANDUE with scripted keys. Both work from DUEDATE,
// which SetUp leaves at 12/20/26, so a test wanting another date assigns it afterwards. The number
// given to footing is the count of unused lines in a 55-line body, which ties the expected page to
// the bands printed on it.
class DueReportTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
    DUEDATE = D(2026, 12, 20);
  }
  // A100 001 falls due exactly on 12/20/26 and A100 002 one day later, while B200 001 has no dates
  // at all. Of the last two arguments the first is the cost that prints: 45, not 90, for A100 001.
  void add_fixture() {
    add_schedule("A100", "001", "PUMP", "OIL CHANGE", 30, D(2026, 11, 20), D(2026, 12, 20), 45, 90);
    add_schedule("A100", "002", "PUMP", "FILTER", 1, D(2026, 12, 20), D(2026, 12, 21), 5, 5);
    add_schedule("B200", "001", "LATHE", "OIL CHANGE", 30, 0, 0, 0, 0);
    add_schedule("B200", "002", "LATHE", "BELT", 9999, D(1948, 1, 1), D(1975, 6, 1), 1.5, 1.5);
    add_schedule("B200", "003", "LATHE", "GREASE", 10, D(1979, 5, 22), D(1979, 6, 1), 2, 2);
    add_schedule("C300", "001", "SAW", "BLADE", 365, D(1979, 1, 1), D(1980, 1, 1), -10.004, 0);
  }
};

std::string due_heading(const std::string& date) {
  return heading8(L(66, {{14, "* * *  SCHEDULED MAINTENANCE DUE THRU"}, {52, date}, {62, "* * *"}}),
                  L(42, {{1, "EQPT#    NAME                  DESCRIPTION"}}),
                  L(78, {{34, "LAST-DATE     DAYS     DUE-DATE     LAST-COST"}}), rule(78));
}
// Takes three body lines, the last one blank. Column 79 holds the sign of the cost, so callers
// pass "45.00 " with a trailing blank, or "10.00-".
std::string due_detail(const std::string& mastno, const std::string& name,
                       const std::string& mdesc, const std::string& last,
                       const std::string& days, const std::string& next,
                       const std::string& cost) {
  return band({L(51, {{1, mastno}, {10, name}, {32, mdesc}}),
               L(79, {{34, last}, {48, R(4, days)}, {57, next}, {70, R(10, cost)}})},
              false, true);
}
std::string due_total(const std::string& total) {
  return band({L(79, {{32, "* * *  PROJECTED COST"}, {65, R(15, total)}})}, true);
}

TEST_F(DueReportTest, PrintsWhatFallsDueByTheDueDate) {
  add_fixture();
  PRNTMANDUE();
  // Two details and a two-line total use 8 of the 55 lines. 45 and -10.004 make 34.996, which
  // prints as 35.00.
  EXPECT_EQ(out->bytes,
            kReset + due_heading("12/20/26") +
                due_detail("A100", "PUMP", "OIL CHANGE", "11/20/26", "30", "12/20/26", "45.00 ") +
                due_detail("C300", "SAW", "BLADE", " 1/01/79", "365", " 1/01/80", "10.00-") +
                due_total("35.00 ") + footing(55 - 6 - 2));
}

// With DUEDATE at 1/01/79 a schedule is taken if it is due by then or after LOWDATE, so the
// undated one and the one of 1975 join those of 1980 and 2026. B200 003, due 6/01/79, lies in the
// gap and stays out.
TEST_F(DueReportTest, ADueDateBeforeLowdateAlsoTakesEverythingAfterLowdate) {
  add_fixture();
  DUEDATE = D(1979, 1, 1);
  PRNTMANDUE();
  EXPECT_EQ(out->bytes,
            kReset + due_heading(" 1/01/79") +
                due_detail("A100", "PUMP", "OIL CHANGE", "11/20/26", "30", "12/20/26", "45.00 ") +
                due_detail("A100", "PUMP", "FILTER", "12/20/26", "1", "12/21/26", "5.00 ") +
                due_detail("B200", "LATHE", "OIL CHANGE", "  /  /  ", "30", "  /  /  ", "0.00 ") +
                due_detail("B200", "LATHE", "BELT", " 1/01/48", "9999", " 6/01/75", "1.50 ") +
                due_detail("C300", "SAW", "BLADE", " 1/01/79", "365", " 1/01/80", "10.00-") +
                due_total("41.50 ") + footing(55 - 15 - 2));
}

TEST_F(DueReportTest, NothingDuePrintsOnePageWithAZeroTotal) {
  // Due the day after the due date, and never maintained.
  add_schedule("A100", "002", "PUMP", "FILTER", 1, D(2026, 12, 20), D(2026, 12, 21), 5, 5);
  add_schedule("B200", "001", "LATHE", "OIL CHANGE", 30, 0, 0, 0, 0);
  PRNTMANDUE();
  EXPECT_EQ(out->bytes, kReset + due_heading("12/20/26") + due_total("0.00 ") + footing(53));
}

// Eighteen details use 54 lines; the nineteenth needs three where one is left, so it moves to page
// two. The total still covers both pages.
TEST_F(DueReportTest, EighteenSchedulesAPage) {
  char no[16];
  for (int i = 1; i <= 19; ++i) {
    std::snprintf(no, sizeof no, "%03d", i);
    add_schedule("A100", no, "PUMP", "OIL", 7, D(2026, 12, 1), D(2026, 12, 8), 1, 1);
  }
  PRNTMANDUE();
  const std::string d = due_detail("A100", "PUMP", "OIL", "12/01/26", "7", "12/08/26", "1.00 ");
  std::string expect = kReset + due_heading("12/20/26");
  for (int i = 0; i < 18; ++i) expect += d;
  expect += footing(1) + due_heading("12/20/26") + d + due_total("19.00 ") + footing(50);
  EXPECT_EQ(out->bytes, expect);
}

TEST_F(DueReportTest, MandueEnterOrCtrlEnterPrintsForTheDateShown) {
  add_fixture();
  for (int key : {KEY_ENTER, KEY_CTRL_ENTER}) {
    // The first key leaves a report in the buffer and ACTION at 2; clearing both makes the second
    // key prove its own effect.
    out->bytes.clear();
    ACTION = 0;
    con.type(key);
    MANDUE();
    EXPECT_EQ(ACTION, 2);
    EXPECT_EQ(DUEDATE, D(2026, 12, 20));
    EXPECT_NE(out->bytes.find(due_heading("12/20/26")), std::string::npos) << key;
    EXPECT_EQ(con.keys_left(), 0u);
  }
}

TEST_F(DueReportTest, MandueEscOrCtrlEscReturnsWithoutPrinting) {
  for (int key : {KEY_ESC, KEY_CTRL_ESC}) {
    ACTION = 0;
    con.type(key);
    MANDUE();
    EXPECT_EQ(out->bytes, "") << key;
    EXPECT_EQ(ACTION, 0);
  }
}

TEST_F(DueReportTest, MandueShowsItsWindowWithTheDueDate) {
  con.type(KEY_ESC);
  MANDUE();
  ASSERT_FALSE(con.screens.empty());
  const CellScreen& s = con.screens[0];
  std::string all;
  for (int r = 1; r <= kScreenRows; ++r) all += screen_row(s, r) + "\n";
  EXPECT_NE(all.find("MAINTENANCE DUE DATE"), std::string::npos) << all;
  EXPECT_NE(all.find("Date:  12/20/26"), std::string::npos) << all;
}

TEST_F(DueReportTest, CtrlEscWhilePrintingEndsTheReportAndTheWindow) {
  add_fixture();
  con.type(KEY_ENTER);
  // Enter answers the window, and this key is found waiting when the report checks at its first
  // detail. The total is then skipped, so three lines are used.
  con.type_ahead(KEY_CTRL_ESC);
  MANDUE();
  EXPECT_EQ(out->bytes,
            kReset + due_heading("12/20/26") +
                due_detail("A100", "PUMP", "OIL CHANGE", "11/20/26", "30", "12/20/26", "45.00 ") +
                footing(52));
}

}  // namespace
}  // namespace talloway::testing
