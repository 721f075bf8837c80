// The inventory reports of the equipment master: LSTMAST, PRMASLOC, PRVALRPT.
#include <cstdio>

#include "report_fixture.h"
#include "reports/reports.h"

namespace talloway::testing {
namespace {

// Feeds a few equipment records to LSTMAST, PRMASLOC and PRVALRPT and compares the complete byte
// stream of each run with one built from that report's own helpers. LSTMAST runs straight through
// in number order, while the other two open a group for each location and close it with a group
// total. The number passed to footing is what the bands before it leave of the 55 body lines.
class InventoryReportsTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
  }
  // Cost comes before depreciation here, but ls_detail takes depreciation first. B200 has no
  // location and so sorts ahead of the named ones, C300 is depreciated beyond its cost, and D400
  // costs 2000.005 to exercise rounding.
  void add_fixture() {
    add_equipment("A100", "SHOP", "PUMP", "SN-1", " 1/15/24", "ACME", 1000, 250.5, "BLUE");
    add_equipment("B200", "", "LATHE", "SN-2", "  /  /  ", "", 500, 0, "");
    add_equipment("C300", "YARD", "SAW", "SN-3", "12/31/99", "SAWCO", 100, 150.25, "OLD");
    add_equipment("D400", "SHOP", "PRESS", "SN-4", " 6/01/05", "ACME", 2000.005, 1000, "");
  }
};

// ---- LSTMAST ----
std::string ls_heading() {
  return heading8(
      L(78, {{25, "* * *  EQUIPMENT LISTING  * * *"}, {71, "12/20/26"}}),
      L(78, {{1, "NUMBER    NAME                  SERIAL NO.        DEPRECIATION            COST"}}),
      L(78, {{1, "PUR-DATE  FROM                  OTHER                                 LOCATION"}}),
      rule(78));
}
// Two printed lines and a blank one, so a record takes three body lines.
std::string ls_detail(const std::string& no, const std::string& name, const std::string& ser,
                      const std::string& depr, const std::string& cost, const std::string& pur,
                      const std::string& from, const std::string& other, const std::string& loc) {
  return band({L(79, {{1, no}, {11, name}, {33, ser}, {52, R(12, depr)}, {68, R(12, cost)}}),
               L(78, {{1, pur}, {11, from}, {33, other}, {69, loc}})},
              false, true);
}
// The sums end in columns 63 and 79, under the detail amounts, though their fields are 15 wide and
// not 12. With the blank line before it this takes two lines.
std::string ls_total(const std::string& depr, const std::string& cost) {
  return band({L(79, {{33, "* * *  TOTALS"}, {49, R(15, depr)}, {65, R(15, cost)}})}, true);
}

TEST_F(InventoryReportsTest, LstmastListsEquipmentInNumberOrder) {
  add_fixture();
  LSTMAST();
  // The cost of D400 prints as 2000.01 and the cost total, 3600.005, as 3600.01.
  EXPECT_EQ(out->bytes,
            kReset + ls_heading() +
                ls_detail("A100", "PUMP", "SN-1", "250.50 ", "1000.00 ", " 1/15/24", "ACME", "BLUE", "SHOP") +
                ls_detail("B200", "LATHE", "SN-2", "0.00 ", "500.00 ", "  /  /  ", "", "", "") +
                ls_detail("C300", "SAW", "SN-3", "150.25 ", "100.00 ", "12/31/99", "SAWCO", "OLD", "YARD") +
                ls_detail("D400", "PRESS", "SN-4", "1000.00 ", "2000.01 ", " 6/01/05", "ACME", "", "SHOP") +
                ls_total("1400.75 ", "3600.01 ") + footing(55 - 12 - 2));
}

TEST_F(InventoryReportsTest, LstmastHolds18RecordsAPageAndPrintsZerosWhenEmpty) {
  LSTMAST();
  EXPECT_EQ(out->bytes, kReset + ls_heading() + ls_total("0.00 ", "0.00 ") + footing(53));
  // Drops the page of the empty-file run, so that the next comparison starts at its own reset
  // byte.
  out->bytes.clear();
  char no[16];
  for (int i = 1; i <= 19; ++i) {
    std::snprintf(no, sizeof no, "E%03d", i);
    add_equipment(no, "SHOP", "UNIT", "", "", "", 1, 0, "");
  }
  LSTMAST();
  std::string expect = kReset + ls_heading();
  for (int i = 1; i <= 19; ++i) {
    std::snprintf(no, sizeof no, "E%03d", i);
    // 18 records use 54 lines, so the 19th opens page two, where it and the total use 3 + 2.
    if (i == 19) expect += footing(1) + ls_heading();
    expect += ls_detail(no, "UNIT", "", "0.00 ", "1.00 ", "", "", "", "SHOP");
  }
  expect += ls_total("0.00 ", "19.00 ") + footing(55 - 5);
  EXPECT_EQ(out->bytes, expect);
}

// ---- PRMASLOC ----
std::string ml_heading() {
  // The run date stands on the second line, beside LOCATION, and not on the title line as in the
  // other two headings.
  return heading8(L(58, {{24, "* * *  EQUIPMENT BY LOCATION  * * *"}}),
                  L(79, {{1, "LOCATION"}, {72, "12/20/26"}}),
                  L(54, {{4, "NUMBER   NAME                 SERIAL-NO       OTHER"}}), rule(79));
}
// Shared by PRMASLOC and PRVALRPT; takes one body line even when the location is blank.
std::string loc_group(const std::string& loc) { return band({L(10, {{1, loc}})}); }
std::string ml_detail(const std::string& no, const std::string& name, const std::string& ser,
                      const std::string& other) {
  return band({L(79, {{4, no}, {13, name}, {34, ser}, {50, other}})});
}

TEST_F(InventoryReportsTest, PrmaslocListsEquipmentByLocation) {
  add_fixture();
  // A bare carriage return does not advance the paper, so the totals use no lines: three group
  // headings and four details make 7.
  PRMASLOC();
  // The group total and the report total are bare carriage returns.
  EXPECT_EQ(out->bytes, kReset + ml_heading() + loc_group("") +
                            ml_detail("B200", "LATHE", "SN-2", "") + "\r" + loc_group("SHOP") +
                            ml_detail("A100", "PUMP", "SN-1", "BLUE") +
                            ml_detail("D400", "PRESS", "SN-4", "") + "\r" + loc_group("YARD") +
                            ml_detail("C300", "SAW", "SN-3", "OLD") + "\r" + "\r" +
                            footing(55 - 7));
}

// A blank group heading is printed even without records; the two returns after it are its total
// and the report total.
TEST_F(InventoryReportsTest, PrmaslocOnAnEmptyFile) {
  PRMASLOC();
  EXPECT_EQ(out->bytes, kReset + ml_heading() + loc_group("") + "\r\r" + footing(54));
}

// ---- PRVALRPT ----
std::string vl_heading() {
  return heading8(
      L(78, {{23, "* * *  INVENTORY BY LOCATION  * * *"}, {71, "12/20/26"}}),
      L(8, {{1, "LOCATION"}}),
      L(78, {{3, "NUMBER   NAME                           COST   DEPRECIATION    CURRENT VALUE"}}),
      rule(78));
}
std::string vl_detail(const std::string& no, const std::string& name, const std::string& cost,
                      const std::string& depr, const std::string& value) {
  return band({L(79, {{3, no}, {12, name}, {36, R(12, cost)}, {51, R(12, depr)},
                      {65, R(15, value)}})});
}
// Serves both kinds of total: a location total has a blank line after it and takes two lines, the
// report total takes one. Its amounts end in columns 47, 62 and 79, as in the details.
std::string vl_sums(const char* label, const std::string& cost, const std::string& depr,
                    const std::string& value, bool blank_after) {
  return band({L(79, {{12, label}, {34, R(14, cost)}, {49, R(14, depr)}, {65, R(15, value)}})},
              false, blank_after);
}

TEST_F(InventoryReportsTest, PrvalrptTotalsCostDepreciationAndValueByLocation) {
  add_fixture();
  PRVALRPT();
  const char* lt = "***  LOCATION TOTALS";
  // Value is cost less depreciation: 1000 - 250.50 = 749.50 for A100. Three group headings, four
  // details, three location totals of two lines and the report total use 14 lines.
  EXPECT_EQ(out->bytes,
            kReset + vl_heading() + loc_group("") +
                vl_detail("B200", "LATHE", "500.00 ", "0.00 ", "500.00 ") +
                vl_sums(lt, "500.00 ", "0.00 ", "500.00 ", true) + loc_group("SHOP") +
                vl_detail("A100", "PUMP", "1000.00 ", "250.50 ", "749.50 ") +
                vl_detail("D400", "PRESS", "2000.01 ", "1000.00 ", "1000.01 ") +
                // 1000 + 2000.005 added with rounding after each addition.
                vl_sums(lt, "3000.01 ", "1250.50 ", "1749.51 ", true) + loc_group("YARD") +
                // Depreciation above cost: a negative value that reduces the totals.
                vl_detail("C300", "SAW", "100.00 ", "150.25 ", "50.25-") +
                vl_sums(lt, "100.00 ", "150.25 ", "50.25-", true) +
                vl_sums("***  REPORT TOTALS", "3600.01 ", "1400.75 ", "2199.26 ", false) +
                footing(55 - 3 - 4 - 6 - 1));
}

// The blank group is opened and totalled without records, which takes 1 + 2 + 1 lines and leaves
// 51.
TEST_F(InventoryReportsTest, PrvalrptOnAnEmptyFile) {
  PRVALRPT();
  EXPECT_EQ(out->bytes, kReset + vl_heading() + loc_group("") +
                            vl_sums("***  LOCATION TOTALS", "0.00 ", "0.00 ", "0.00 ", true) +
                            vl_sums("***  REPORT TOTALS", "0.00 ", "0.00 ", "0.00 ", false) +
                            footing(51));
}

}  // namespace
}  // namespace talloway::testing
