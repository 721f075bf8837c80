// The four cost reports: detailed streams by equipment and by type, and the summary
// reports both byte for byte and as the overstruck paper they make.
#include <cstdio>

#include "report_fixture.h"
#include "reports/reports.h"

namespace talloway::testing {
namespace {

// Runs each cost report on a small set of schedules and compares everything sent to the printer
// with a stream built from expected lines. Each report has its own helpers for headings, groups
// and totals, which fix the columns; the tests join them in printing order and close with a
// footing given the body lines left unused. The detailed reports have a body of 55 lines, the
// summaries 56. For the summaries the bytes are also turned into paper lines, because several
// pieces print over one another there.
class CostReportsTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
  }
  // The costs to date are picked for their edge cases: A100 sums 100.25 and -0.25 to 100.00, and
  // 0.125 is an exact binary tie that must print as 0.13. Number 001 occurs under two equipments
  // with different descriptions, which matters when grouping by type. The grand total is 150.125,
  // printed as 150.13.
  void add_fixture() {
    add_schedule("A100", "001", "PUMP", "OIL CHANGE", 30, 0, 0, 12.5, 100.25);
    add_schedule("A100", "002", "PUMP", "FILTER", 30, 0, 0, 3, -0.25);
    add_schedule("B200", "001", "LATHE", "OIL", 30, 0, 0, 4, 50);
    add_schedule("C300", "003", "SAW", "BLADE", 30, 0, 0, 0, 0.125);
  }
};

// A paper line without its trailing blanks.
std::string T(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---- PRMNTCOS ----
std::string eq_heading() {
  // Columns count from 1: the date starts at 71 and its eight characters end at 78, the right edge
  // of the rule.
  return heading8(
      L(78, {{22, "* * *  MAINTENANCE COSTS TO DATE  * * *"}, {71, "12/20/26"}}),
      L(14, {{1, "EQPT#     NAME"}}),
      L(78, {{11, "DESCRIPTION                          LAST-COST          COST-TO-DATE"}}),
      rule(78));
}
std::string eq_group(const std::string& no, const std::string& name) {
  return band({L(30, {{1, no}, {11, name}})});
}
std::string eq_detail(const std::string& mdesc, const std::string& last, const std::string& todate) {
  // The amount fills columns 65 to 79, one past the heading's edge. That last column is for the
  // sign: a blank after 100.25, a minus after 0.25.
  return band({L(79, {{13, mdesc}, {48, R(10, last)}, {65, R(15, todate)}})});
}
std::string eq_group_total(const std::string& t) {
  // This band takes two body lines, not one; the footing counts below depend on it.
  return band({L(79, {{28, "* * *  ITEM TOTAL"}, {65, R(15, t)}})}, false, true);
}
std::string eq_total(const std::string& t) {
  // The field starts one column further left than the group total's but ends in the same column,
  // so the digits stay aligned.
  return band({L(79, {{28, "* * *  TOTAL COST"}, {64, R(16, t)}})});
}

TEST_F(CostReportsTest, PrmntcosGroupsByEquipment) {
  add_fixture();
  PRMNTCOS();
  // Body lines used: 3 group headings, 4 details and 3 group totals of two lines make 13, and the
  // report total adds 1, which leaves 41 for the footing.
  EXPECT_EQ(out->bytes,
            kReset + eq_heading() + eq_group("A100", "PUMP") +
                eq_detail("OIL CHANGE", "12.50 ", "100.25 ") + eq_detail("FILTER", "3.00 ", "0.25-") +
                eq_group_total("100.00 ") + eq_group("B200", "LATHE") +
                eq_detail("OIL", "4.00 ", "50.00 ") + eq_group_total("50.00 ") +
                eq_group("C300", "SAW") + eq_detail("BLADE", "0.00 ", "0.13 ") +
                eq_group_total("0.13 ") + eq_total("150.13 ") + footing(55 - 13 - 1));
}

TEST_F(CostReportsTest, PrmntcosOnAnEmptyFile) {
  PRMNTCOS();
  // With no schedules the report still prints one group with blank names and zero totals: 1 + 2 +
  // 1 lines, so 55 - 4 = 51 remain.
  EXPECT_EQ(out->bytes, kReset + eq_heading() + eq_group("", "") + eq_group_total("0.00 ") +
                            eq_total("0.00 ") + footing(51));
}

TEST_F(CostReportsTest, PrmntcosPageBreakInsideAGroup) {
  char no[16];
  for (int i = 1; i <= 60; ++i) {
    // Zero padding keeps the text keys in numeric order.
    std::snprintf(no, sizeof no, "%03d", i);
    add_schedule("A100", no, "PUMP", "OIL", 30, 0, 0, 1, 2);
  }
  PRMNTCOS();
  const std::string d = eq_detail("OIL", "1.00 ", "2.00 ");
  std::string expect = kReset + eq_heading() + eq_group("A100", "PUMP");
  // One group heading and 54 details make 55 lines.
  for (int i = 0; i < 54; ++i) expect += d;  // the body is exactly full
  expect += footing(0) + eq_heading();     // no group heading on the new page
  for (int i = 0; i < 6; ++i) expect += d;
  // The second page holds 6 details, a two-line group total and the report total, 9 lines. The
  // group total covers both pages: 60 times 2.00.
  expect += eq_group_total("120.00 ") + eq_total("120.00 ") + footing(55 - 9);
  EXPECT_EQ(out->bytes, expect);
}

// ---- TYPERPT ----
std::string ty_heading() {
  return heading8(
      L(78, {{22, "* * *  MAINTENANCE COSTS BY TYPE  * * *"}, {71, "12/20/26"}}),
      L(18, {{3, "NO.  DESCRIPTION"}}),
      L(78, {{21, "EQPT#     NAME                                       COSTS"}}),
      L(78, {{3, rule(76)}}));
}
std::string ty_group(const std::string& no, const std::string& mdesc) {
  return band({L(27, {{3, no}, {8, mdesc}})});
}
std::string ty_detail(const std::string& mastno, const std::string& name, const std::string& c) {
  // Shows the equipment's name, not the schedule's description, so B200's own "OIL" appears
  // nowhere in the report.
  return band({L(79, {{21, mastno}, {31, name}, {65, R(15, c)}})});
}
std::string ty_group_total(const std::string& t) {
  return band({L(79, {{44, "* * *  TOTAL"}, {65, R(15, t)}})}, false, true);
}
std::string ty_total(const std::string& t) {
  return band({L(79, {{44, "* * *  TOTAL COST"}, {65, R(15, t)}})});
}

TEST_F(CostReportsTest, TyperptGroupsByDescriptionNumberInEquipmentOrder) {
  add_fixture();
  TYPERPT();
  // The group heading shows the description of the group's first schedule.
  EXPECT_EQ(out->bytes,
            kReset + ty_heading() + ty_group("001", "OIL CHANGE") +
                ty_detail("A100", "PUMP", "100.25 ") + ty_detail("B200", "LATHE", "50.00 ") +
                ty_group_total("150.25 ") + ty_group("002", "FILTER") +
                ty_detail("A100", "PUMP", "0.25-") + ty_group_total("0.25-") +
                ty_group("003", "BLADE") + ty_detail("C300", "SAW", "0.13 ") +
                ty_group_total("0.13 ") + ty_total("150.13 ") + footing(55 - 13 - 1));
}

// ---- PRSUMCOS ----
std::string se_heading() {
  return heading7(
      L(74, {{28, "* * *  SUMMARY COSTS  * * *"}, {67, "12/20/26"}}),
      L(74, {{6, "EQPT#    NAME                                            COST TO DATE"}}),
      L(74, {{6, rule(69)}}));
}
std::string se_group(const std::string& no, const std::string& name) {
  // Ends in a carriage return without a line feed: the paper does not move, and the group total
  // lands on the same line.
  return L(34, {{6, no}, {15, name}}) + "\r";
}
std::string se_group_total(const std::string& t) { return band({L(75, {{62, R(14, t)}})}); }
std::string se_total(const std::string& t) {
  // Takes two body lines, a blank one and then the total. Its field is one character wider than
  // the group total's.
  return band({L(75, {{35, "* * *  TOTAL COSTS"}, {61, R(15, t)}})}, true);
}

TEST_F(CostReportsTest, PrsumcosPrintsOneOverstruckLinePerEquipment) {
  add_fixture();
  // A group total beyond its picture; the report total still shows the sum.
  add_schedule("D400", "001", "PRESS", "OIL", 30, 0, 0, 0, 9e9);
  // The group's 11000000000.00 with its sign column needs 15 characters and the field has 14, so
  // asterisks fill it. The report total has 15 and just fits.
  add_schedule("D400", "002", "PRESS", "BELT", 30, 0, 0, 0, 2e9);
  PRSUMCOS();
  // Each schedule adds one bare carriage return between heading and total, hence two for A100 and
  // D400. Only the totals use lines: 4 for the groups and 2 for the report total.
  EXPECT_EQ(out->bytes,
            kReset + se_heading() + se_group("A100", "PUMP") + "\r\r" + se_group_total("100.00 ") +
                se_group("B200", "LATHE") + "\r" + se_group_total("50.00 ") +
                se_group("C300", "SAW") + "\r" + se_group_total("0.13 ") +
                se_group("D400", "PRESS") + "\r\r" + se_group_total("**************") +
                se_total("11000000150.13 ") + footing(56 - 4 - 2));
  const std::vector<std::string> paper = overstrike(out->bytes);
  // Three blank lines, the title, a blank line, the column heading and the rule.
  ASSERT_GE(paper.size(), 14u);
  // Index 7 is the first body line, after the seven heading lines. Name and amount were sent
  // separately and meet here on one line.
  EXPECT_EQ(paper[7], T(L(75, {{6, "A100"}, {15, "PUMP"}, {69, "100.00"}})));
  EXPECT_EQ(paper[8], T(L(75, {{6, "B200"}, {15, "LATHE"}, {70, "50.00"}})));
  EXPECT_EQ(paper[9], T(L(75, {{6, "C300"}, {15, "SAW"}, {71, "0.13"}})));
  EXPECT_EQ(paper[10], T(L(75, {{6, "D400"}, {15, "PRESS"}, {62, "**************"}})));
  EXPECT_EQ(paper[11], "");
  EXPECT_EQ(paper[12], T(L(75, {{35, "* * *  TOTAL COSTS"}, {61, "11000000150.13"}})));
}

TEST_F(CostReportsTest, PrsumcosHolds56LinesAPage) {
  char no[16];
  for (int i = 1; i <= 57; ++i) {
    std::snprintf(no, sizeof no, "E%03d", i);
    add_schedule(no, "001", "UNIT", "OIL", 30, 0, 0, 0, 1);
  }
  PRSUMCOS();
  std::string expect = kReset + se_heading();
  for (int i = 1; i <= 56; ++i) {
    std::snprintf(no, sizeof no, "E%03d", i);
    expect += se_group(no, "UNIT") + "\r" + se_group_total("1.00 ");
  }
  // The 57th heading (0 lines) writes on the footing's first line; its total starts
  // the next page.
  expect += se_group("E057", "UNIT") + "\r" + footing(0) + se_heading() +
            se_group_total("1.00 ") + se_total("57.00 ") + footing(56 - 3);
  // The second page uses 3 lines: the late group total and the two-line report total.
  EXPECT_EQ(out->bytes, expect);
  EXPECT_EQ(overstrike(out->bytes).size(), 2u * 66 + 1);
}

TEST_F(CostReportsTest, SummariesOnAnEmptyFile) {
  PRSUMCOS();
  // No schedule was read, so no carriage return stands between the blank heading and its total.
  EXPECT_EQ(out->bytes, kReset + se_heading() + se_group("", "") + se_group_total("0.00 ") +
                            se_total("0.00 ") + footing(53));
}

// ---- SUMTYPRPT ----
std::string st_heading() {
  return heading7(
      L(72, {{23, "* * *  SUMMARY COSTS BY TYPE  * * *"}, {65, "12/20/26"}}),
      L(72, {{8, "NO.   DESCRIPTION                                          TOTALS"}}),
      L(72, {{8, rule(65)}}));
}
std::string st_group(const std::string& no, const std::string& mdesc) {
  // As in the other summary, no line feed, so the type's total overprints this line.
  return L(33, {{8, no}, {14, mdesc}}) + "\r";
}
std::string st_group_total(const std::string& t) { return band({L(73, {{60, R(14, t)}})}); }
std::string st_total(const std::string& t) {
  return band({L(73, {{33, "* * *  TOTAL COST"}, {59, R(15, t)}})}, true);
}

TEST_F(CostReportsTest, SumtyprptPrintsOneOverstruckLinePerType) {
  add_fixture();
  SUMTYPRPT();
  // Type 001 joins A100 and B200, 100.25 + 50 = 150.25, under the description read first. A
  // negative group total carries its minus in the sign column.
  EXPECT_EQ(out->bytes, kReset + st_heading() + st_group("001", "OIL CHANGE") + "\r\r" +
                            st_group_total("150.25 ") + st_group("002", "FILTER") + "\r" +
                            st_group_total("0.25-") + st_group("003", "BLADE") + "\r" +
                            st_group_total("0.13 ") + st_total("150.13 ") + footing(56 - 3 - 2));
  const std::vector<std::string> paper = overstrike(out->bytes);
  EXPECT_EQ(paper[7], T(L(73, {{8, "001"}, {14, "OIL CHANGE"}, {67, "150.25"}})));
  EXPECT_EQ(paper[8], T(L(73, {{8, "002"}, {14, "FILTER"}, {69, "0.25-"}})));
  EXPECT_EQ(paper[9], T(L(73, {{8, "003"}, {14, "BLADE"}, {69, "0.13"}})));
  // Three types fill indexes 7 to 9 and the blank line is 10, so the total is at 11.
  EXPECT_EQ(paper[11], T(L(73, {{33, "* * *  TOTAL COST"}, {67, "150.13"}})));
}

}  // namespace
}  // namespace talloway::testing
