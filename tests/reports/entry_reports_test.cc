// PRNTENTRY and REFREPT against byte streams written out from their band tables.
#include <cerrno>

#include "report_fixture.h"
#include "reports/reports.h"

namespace talloway::testing {
namespace {

// Runs PRNTENTRY and REFREPT over small entry files and checks the printer output against streams
// assembled from the helpers below. A stream opens with a one-byte reset; a page is then an 8-line
// heading, a 55-line body and a 3-line footing, and footing's argument is the number of body lines
// left over. PRNTENTRY looks for waiting keys as it prints, which lets tests stop it or change the
// clock part-way. The fault tests print to a FailingPrinter and script the answer to the error
// box.
class EntryReportsTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
  }
};

std::string entry_heading() {
  return heading8(
      L(78, {{25, "* * *  MAINTENANCE ENTRIES  * * *"}, {71, "12/20/26"}}),
      L(78, {{1, "EQPT#    NAME                  NO.  DESCRIPTION              DATE         COST"}}),
      L(45, {{37, "REFERENCE"}}), rule(78));
}
// Two body lines, with the reference under the description. The date is passed as it prints, with
// a blank in place of a leading zero in the month.
std::string entry_detail(const std::string& mastno, const std::string& name,
                         const std::string& descno, const std::string& mdesc,
                         const std::string& date, const std::string& cost,
                         const std::string& ref) {
  return band({L(79, {{1, mastno}, {10, name}, {32, descno}, {37, mdesc}, {60, date},
                      {70, R(10, cost)}}),
               L(51, {{37, ref}})});
}
std::string entry_total(const std::string& total) {
  return band({L(79, {{45, "* * *  TOTAL"}, {67, R(13, total)}})}, true);
}

TEST_F(EntryReportsTest, PrntentryListsEntriesInEquipmentOrder) {
  // Added out of order to show that the listing follows the key without regard to letter case:
  // a050 comes first, where plain byte order would put it last.
  add_entry("B200", "LATHE", "001", "OIL CHANGE", 0, "", 0.005);
  add_entry("A100", "PUMP", "002", "FILTER", D(2026, 12, 5), "REF2", -20.25);
  add_entry("a050", "drill", "001", "OIL CHANGE", D(1999, 1, 31), "ref0", 600000);
  add_entry("A100", "PUMP", "001", "OIL CHANGE", D(2026, 12, 1), "REF1", 125.5);
  PRNTENTRY();
  // The 0.005 entry prints as 0.01 and carries the total from 600105.25 to 600105.26.
  EXPECT_EQ(out->bytes,
            kReset + entry_heading() +
                entry_detail("a050", "drill", "001", "OIL CHANGE", " 1/31/99", "600000.00 ", "ref0") +
                entry_detail("A100", "PUMP", "001", "OIL CHANGE", "12/01/26", "125.50 ", "REF1") +
                entry_detail("A100", "PUMP", "002", "FILTER", "12/05/26", "20.25-", "REF2") +
                entry_detail("B200", "LATHE", "001", "OIL CHANGE", "  /  /  ", "0.01 ", "") +
                entry_total("600105.26 ") + footing(55 - 8 - 2));
}

TEST_F(EntryReportsTest, PrntentryOnAnEmptyFilePrintsHeadingTotalAndFooting) {
  PRNTENTRY();
  EXPECT_EQ(out->bytes, kReset + entry_heading() + entry_total("0.00 ") + footing(53));
}

TEST_F(EntryReportsTest, PrntentryHolds27EntriesAPage) {
  for (int i = 0; i < 28; ++i) add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  PRNTENTRY();
  const std::string d = entry_detail("A100", "PUMP", "001", "OIL", " 1/01/26", "1.00 ", "R");
  std::string expect = kReset + entry_heading();
  for (int i = 0; i < 27; ++i) expect += d;
  // 27 details use 54 lines and the next needs two. Page two holds one detail and the two-line
  // total, leaving 51.
  expect += footing(1) + entry_heading() + d + entry_total("28.00 ") + footing(51);
  EXPECT_EQ(out->bytes, expect);
  // Two pages of 8 + 55 + 3 lines. Line feeds alone move the paper, so a wrong count would shift
  // the pages that follow.
  EXPECT_EQ(count_of(out->bytes, '\n'), 2u * 66);
  EXPECT_EQ(out->bytes.find('\f'), std::string::npos);
}

TEST_F(EntryReportsTest, TheHeadingDateFollowsTheClockAfterEveryRecord) {
  for (int i = 0; i < 28; ++i) add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  // Midnight passes while the 27th entry prints.
  con.on_peek = [](int n) {
    // Waiting keys are checked for once per detail, so the 27th check falls at the last detail of
    // page one, after that page's heading went out.
    if (n == 27) set_today(D(2026, 12, 21));
  };
  PRNTENTRY();
  std::string second = entry_heading();
  second.replace(second.find("12/20/26"), 8, "12/21/26");
  const std::size_t page2 = out->bytes.find(second);
  ASSERT_NE(page2, std::string::npos);
  // Offset 1 is just past the reset byte.
  EXPECT_EQ(out->bytes.find(entry_heading()), 1u);
  EXPECT_EQ(page2, 1 + entry_heading().size() + 27 * entry_detail("A100", "PUMP", "001", "OIL", " 1/01/26", "1.00 ", "R").size() + footing(1).size());
}

TEST_F(EntryReportsTest, AbortInThePrinterBoxEndsTheProgram) {
  add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  // The fault comes before any byte is accepted, so the first write raises the box that 'a'
  // answers. ProgramEnd must then pass out through PRNTENTRY.
  FailingPrinter failing(0, EIO);
  con.type('a');
  try {
    PRNTENTRY();
    FAIL() << "the report returned";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_code, kPrinterAbortExitCode);
  }
}

// A lost band drops out of the line count but not out of the sum: two details reach the printer,
// yet the total says 3.00. The fault point adds up the reset, the heading and one detail, so it
// strikes at the first byte of the second.
TEST_F(EntryReportsTest, IgnoreInThePrinterBoxGoesOnWithTheNextBand) {
  for (int i = 0; i < 3; ++i) add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  const std::string d = entry_detail("A100", "PUMP", "001", "OIL", " 1/01/26", "1.00 ", "R");
  // The second detail fails once; the user answers Ignore.
  FailingPrinter s(1 + entry_heading().size() + d.size(), EIO, 1);
  con.type('i');
  PRNTENTRY();
  // The lost band is not counted: the page is filled from 4 lines printed, not 6.
  EXPECT_EQ(s.bytes(), kReset + entry_heading() + d + d + entry_total("3.00 ") + footing(55 - 6));
}

TEST_F(EntryReportsTest, CtrlEscStopsAfterTheBandBeingPrinted) {
  for (int i = 0; i < 5; ++i) add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  // The third check takes both waiting keys at once: 'x' is dropped and Ctrl-Esc ends the run
  // after three details. Reading one key per check would let a fourth detail through.
  con.hold = 2;  // nothing waiting at the first two checks
  con.type_ahead({'x', KEY_CTRL_ESC});
  con.type('z');  // not waiting: the report must not take it
  PRNTENTRY();
  const std::string d = entry_detail("A100", "PUMP", "001", "OIL", " 1/01/26", "1.00 ", "R");
  // A stopped report prints no total but still fills and foots its page.
  EXPECT_EQ(out->bytes, kReset + entry_heading() + d + d + d + footing(55 - 6));
  EXPECT_EQ(con.keys_left(), 1u);
}

// Plain Esc and Enter do not stop the report, unlike Ctrl-Esc.
TEST_F(EntryReportsTest, KeysTypedBeforePrintingAreReadAndDropped) {
  add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R", 1);
  con.type_ahead({'a', KEY_ESC, KEY_ENTER});
  PRNTENTRY();
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(out->bytes, kReset + entry_heading() +
                            entry_detail("A100", "PUMP", "001", "OIL", " 1/01/26", "1.00 ", "R") +
                            entry_total("1.00 ") + footing(51));
}

std::string ref_heading() {
  return heading8(
      L(78, {{25, "* * *  COSTS BY REFERENCE  * * *"}, {71, "12/20/26"}}),
      L(9, {{1, "REFERENCE"}}),
      L(78, {{3, "DATE      EQPT#    NAME                  DESCRIPTION                   COSTS"}}),
      rule(78));
}
// One body line, as is a detail; the group and report totals each add a blank line after
// themselves and take two.
std::string ref_group(const std::string& ref) { return band({L(15, {{1, ref}})}); }
std::string ref_detail(const std::string& date, const std::string& mastno,
                       const std::string& name, const std::string& descno,
                       const std::string& mdesc, const std::string& cost) {
  return band({L(79, {{3, date}, {13, mastno}, {22, name}, {44, descno}, {49, mdesc},
                      {70, R(10, cost)}})});
}
std::string ref_group_total(const std::string& total) {
  return band({L(79, {{44, "* * *  TOTAL"}, {68, R(12, total)}})}, false, true);
}
std::string ref_total(const std::string& total) {
  return band({L(79, {{44, "* * *  REPORT TOTAL"}, {66, R(14, total)}})}, false, true);
}

TEST_F(EntryReportsTest, RefreptGroupsByTheStoredReference) {
  add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "", 10);
  add_entry("A100", "PUMP", "002", "FILTER", D(2026, 1, 2), "R1", 20.5);
  // The same key value in other letters: next in key order, but a group of its own.
  add_entry("B200", "LATHE", "001", "OIL", D(2026, 1, 3), "r1", -5);
  // The r1 record came between, so R1 opens a second group instead of joining the first: a group
  // ends when the stored text differs from the record before.
  add_entry("B200", "LATHE", "002", "BELT", D(2026, 1, 4), "R1", 1);
  add_entry("C300", "SAW", "001", "OIL", D(2026, 1, 5), "ZZ", 7.25);
  add_entry("C300", "SAW", "002", "BLADE", D(2026, 1, 6), "ZZ", 0.75);
  REFREPT();
  // Five groups of heading, detail and two-line total take 20 lines, the second ZZ detail 1 and
  // the report total 2.
  EXPECT_EQ(out->bytes,
            kReset + ref_heading() +
                ref_group("") + ref_detail(" 1/01/26", "A100", "PUMP", "001", "OIL", "10.00 ") +
                ref_group_total("10.00 ") +
                ref_group("R1") + ref_detail(" 1/02/26", "A100", "PUMP", "002", "FILTER", "20.50 ") +
                ref_group_total("20.50 ") +
                ref_group("r1") + ref_detail(" 1/03/26", "B200", "LATHE", "001", "OIL", "5.00-") +
                ref_group_total("5.00-") +
                ref_group("R1") + ref_detail(" 1/04/26", "B200", "LATHE", "002", "BELT", "1.00 ") +
                ref_group_total("1.00 ") +
                ref_group("ZZ") + ref_detail(" 1/05/26", "C300", "SAW", "001", "OIL", "7.25 ") +
                ref_detail(" 1/06/26", "C300", "SAW", "002", "BLADE", "0.75 ") +
                ref_group_total("8.00 ") + ref_total("34.50 ") + footing(55 - 5 * 4 - 1 - 2));
}

// Without records a group with a blank reference is still opened and totalled, so 1 + 2 + 2 lines
// are used.
TEST_F(EntryReportsTest, RefreptOnAnEmptyFile) {
  REFREPT();
  EXPECT_EQ(out->bytes, kReset + ref_heading() + ref_group("") + ref_group_total("0.00 ") +
                            ref_total("0.00 ") + footing(50));
}

TEST_F(EntryReportsTest, RefreptGroupTotalThatDoesNotFitStartsTheNextPage) {
  for (int i = 0; i < 53; ++i) add_entry("A100", "PUMP", "001", "OIL", D(2026, 1, 1), "R1", 2);
  add_entry("B200", "LATHE", "001", "OIL", D(2026, 1, 1), "R2", 3);
  REFREPT();
  const std::string d = ref_detail(" 1/01/26", "A100", "PUMP", "001", "OIL", "2.00 ");
  std::string expect = kReset + ref_heading() + ref_group("R1");
  for (int i = 0; i < 53; ++i) expect += d;
  // 54 lines used: the 2-line group total goes to the next page, without its heading.
  expect += footing(1) + ref_heading() + ref_group_total("106.00 ") + ref_group("R2") +
            ref_detail(" 1/01/26", "B200", "LATHE", "001", "OIL", "3.00 ") +
            ref_group_total("3.00 ") + ref_total("109.00 ") + footing(55 - 8);
  // Page two uses 8 lines: three totals of two, the R2 heading and its detail. The R1 sum, 53
  // times 2, carries over the page break.
  EXPECT_EQ(out->bytes, expect);
}

}  // namespace
}  // namespace talloway::testing
