// The file listings: MNTLIST, DSCLIST, PRLOCTN.
#include <cstdio>

#include "files/data_file.h"
#include "report_fixture.h"
#include "support/file_bytes.h"
#include "reports/reports.h"

namespace talloway::testing {
namespace {

// Runs three listing reports on small files and compares the whole printed byte stream with one
// assembled by hand. Records go in through the fixture's add helpers, the report writes to the
// memory sink behind out, and the heading, detail and total helpers build the expected text. Page
// arithmetic ties them together: heading lines, body lines, footing fill and three closing line
// feeds come to 66. Output accumulates in out, so a test that runs a report twice clears it in
// between.
class ListingsTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
  }
};

std::string mn_heading() {
  return heading8(
      L(79, {{22, "* * *  MAINTENANCE FILE LISTING  * * *"}, {72, "12/20/26"}}),
      L(48, {{1, "EQPT#    NAME                  NO.   DESCRIPTION"}}),
      L(79, {{25, "DAYS   LAST-DATE  NEXT-DATE   LAST-COST    COST-TO-DATE"}}), rule(79));
}
std::string mn_detail(const std::string& no, const std::string& name, const std::string& dno,
                      const std::string& mdesc, const std::string& todate,
                      const std::string& days, const std::string& last,
                      const std::string& next, const std::string& lascost) {
  // Takes three of the page's body lines: two of text and the blank one after. Money texts carry
  // their own sign position, a blank or a minus, so the last digit stays in the same column either
  // way.
  return band({L(79, {{1, no}, {10, name}, {32, dno}, {38, mdesc}, {65, R(15, todate)}}),
               L(64, {{25, R(4, days)}, {32, last}, {43, next}, {55, R(10, lascost)}})},
              false, true);
}
std::string mn_total(const std::string& t) {
  return band({L(79, {{38, "* * *  TOTAL COST"}, {64, R(16, t)}})}, true);
}

TEST_F(ListingsTest, MntlistListsEverySchedule) {
  // Added out of key order, so the expected A100 before B200 shows that the listing sorts.
  add_schedule("B200", "001", "LATHE", "OIL", 9999, D(1999, 12, 31), D(2027, 5, 18), 0, 0);
  add_schedule("A100", "002", "PUMP", "FILTER", 7, 0, 0, -3.5, 1234567890.5);
  MNTLIST();
  EXPECT_EQ(out->bytes,
            kReset + mn_heading() +
                mn_detail("A100", "PUMP", "002", "FILTER", "1234567890.50 ", "7", "  /  /  ",
                          "  /  /  ", "3.50-") +
                mn_detail("B200", "LATHE", "001", "OIL", "0.00 ", "9999", "12/31/99", " 5/18/27",
                          "0.00 ") +
                mn_total("1234567890.50 ") + footing(55 - 6 - 2));
}

TEST_F(ListingsTest, MntlistHolds18SchedulesAPageAndATotalWhenEmpty) {
  MNTLIST();
  EXPECT_EQ(out->bytes, kReset + mn_heading() + mn_total("0.00 ") + footing(53));
  out->bytes.clear();
  char no[16];
  for (int i = 1; i <= 37; ++i) {
    std::snprintf(no, sizeof no, "%03d", i);
    add_schedule("A100", no, "PUMP", "OIL", 30, 0, 0, 1, 1);
  }
  MNTLIST();
  std::string expect = kReset + mn_heading();
  for (int i = 1; i <= 37; ++i) {
    std::snprintf(no, sizeof no, "%03d", i);
    // Eighteen details fill 54 of the 55 body lines, so one is left to feed before records 19 and
    // 37 open new pages.
    if (i == 19 || i == 37) expect += footing(1) + mn_heading();
    expect += mn_detail("A100", "PUMP", no, "OIL", "1.00 ", "30", "  /  /  ", "  /  /  ", "1.00 ");
  }
  // The last page holds one detail and the total, 3 + 2 lines, hence 55 - 5 = 50.
  expect += mn_total("37.00 ") + footing(50);
  EXPECT_EQ(out->bytes, expect);
}

std::string ds_heading() {
  return heading7(L(55, {{26, "* * *  DESCRIPTION LIST  * * *"}}),
                  L(79, {{4, "NO.         DESCRIPTIONS"}, {72, "12/20/26"}}),
                  L(79, {{2, rule(78)}}));
}
std::string ds_detail(const std::string& no, const std::string& text) {
  return band({L(35, {{4, no}, {16, text}})});
}

TEST_F(ListingsTest, DsclistListsDescriptionsByNumberAndEndsWithABareCr) {
  add_description("020", "GREASE");
  add_description("001", "OIL CHANGE");
  add_description("ab1", "belt");
  DSCLIST();
  EXPECT_EQ(out->bytes, kReset + ds_heading() + ds_detail("001", "OIL CHANGE") +
                            ds_detail("020", "GREASE") + ds_detail("ab1", "belt") + "\r" +
                            footing(53));
  out->bytes.clear();
  // Clears the file's records; it is not a test for emptiness.
  DESCFIL.empty();
  DSCLIST();
  EXPECT_EQ(out->bytes, kReset + ds_heading() + "\r" + footing(56));
}

// A record that fails its check is shown in the program-stop box and left out of the
// report (never printed as the record before it again).
TEST_F(ListingsTest, ADamagedRecordIsShownAndLeftOut) {
  add_description("020", "GREASE");
  add_description("001", "OIL CHANGE");
  add_description("ab1", "belt");
  // The bytes are changed on disk while the files are closed, then the files are reopened so that
  // the report reads the damaged slot.
  close_all_files();
  std::vector<char> b = file_bytes(path("DESCFIL.DAT"));
  // Slots follow the order of adding, not the key, so 020 sits first after the header.
  b[DataFile::kHeaderSize + 3] ^= 0x40;  // record 1 (020)
  put_bytes(path("DESCFIL.DAT"), b);
  open_files();
  // Queued before the run, to answer the box the report stops at.
  con.type(KEY_ENTER);
  DSCLIST();
  EXPECT_EQ(out->bytes, kReset + ds_heading() + ds_detail("001", "OIL CHANGE") + ds_detail("ab1", "belt") + "\r" +
                            footing(54));
  ASSERT_EQ(con.screens.size(), 1u);
  EXPECT_NE(screen_text(con.screens[0], 13, 1, 80).find("'DAMAGED RECORD'"), std::string::npos);
}

std::string lc_heading() {
  return heading7(L(55, {{26, "* * *  LOCATION LISTING  * * *"}}),
                  L(76, {{4, "LOCATIONS"}, {69, "12/20/26"}}), L(76, {{4, rule(73)}}));
}
std::string lc_detail(const std::string& loc) { return band({L(13, {{4, loc}})}); }

TEST_F(ListingsTest, PrloctnHolds56LocationsAPage) {
  char name[16];
  for (int i = 1; i <= 57; ++i) {
    std::snprintf(name, sizeof name, "Bay %02d", i);
    add_location(name);
  }
  PRLOCTN();
  std::string expect = kReset + lc_heading();
  for (int i = 1; i <= 57; ++i) {
    std::snprintf(name, sizeof name, "Bay %02d", i);
    // A 7-line heading leaves 56 body lines, all used by one-line details, so the first page's
    // fill is 0.
    if (i == 57) expect += footing(0) + lc_heading();
    expect += lc_detail(name);
  }
  expect += "\r" + footing(55);
  EXPECT_EQ(out->bytes, expect);
  EXPECT_EQ(count_of(out->bytes, '\n'), 2u * 66);
}

}  // namespace
}  // namespace talloway::testing
