// F2 in the equipment and schedule tables: the highlighted equipment's maintenance
// history, newest first across its kinds of maintenance, a page at a time, read-only;
// Esc gives back the table exactly as it was (every cell, the bar, the locator).
#include <algorithm>
#include <cstdio>

#include "browse/read_count.h"
#include "browse/tables.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

struct Done {
  std::string mastno, descno, ref;
  std::int32_t dat;
};

class HistoryTable : public Session {
 protected:
  // A100: 25 records over two kinds of maintenance, added in no date order, one of
  // them as "a100" (the same equipment to the key) and two on the same day; A050 and
  // A200 have many records on either side of A100's in the key.
  void fill() {
    for (const char* no : {"A050", "A100", "A200", "B7"}) add_equipment(no, std::string("NAME ") + no);
    add_schedule("A100", "001", "OIL", day(1990, 4, 1));
    add_schedule("B7", "002", "BELTS", day(1990, 4, 1));
    for (int i = 0; i < 25; ++i) {
      int k = (i * 7) % 25;  // dates out of order
      done_.push_back({i == 3 ? "a100" : "A100", k % 2 ? "001" : "002", ref(i),
                       k == 24 ? day(1989, 1, 1) + 23 * 10 : day(1989, 1, 1) + k * 10});
    }
    for (int i = 0; i < 150; ++i) {
      done_.push_back({"A050", "001", "X" + std::to_string(i), day(1990, 1, 1) + i});
      done_.push_back({"A200", "001", "Y" + std::to_string(i), day(1980, 1, 1) + i});
    }
    done_.push_back({"B7", "002", "B-ONLY", day(1990, 2, 2)});
    for (const Done& d : done_)
      testing::add_record(testing::History{.mastno = d.mastno, .mname = "NAME", .descno = d.descno,
                                           .mdesc = "DESC " + d.descno, .dat = d.dat, .ref = d.ref,
                                           .cost = 1.5, .procdat = day(1990, 3, 1)});
  }
  static std::string ref(int i) {
    char b[8];
    std::snprintf(b, sizeof b, "R%02d", i);
    return b;
  }
  // The references of one equipment, newest first; equal dates: the later added first.
  std::vector<std::string> newest_first(const std::string& upper_no) const {
    std::vector<int> idx;
    for (int i = 0; i < static_cast<int>(done_.size()); ++i) {
      std::string no = done_[i].mastno;
      for (char& c : no) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (no == upper_no) idx.push_back(i);
    }
    std::sort(idx.begin(), idx.end(), [&](int a, int b) {
      return done_[a].dat != done_[b].dat ? done_[a].dat > done_[b].dat : a > b;
    });
    std::vector<std::string> out;
    for (int i : idx) out.push_back(done_[i].ref);
    return out;
  }
  std::vector<Done> done_;
};

// Where the history window is on a screen: the row and column of its title.
bool find_title(const CellScreen& s, int& row, int& col) {
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string line = screen_bytes(s, r, 1, kScreenCols);
    auto at = line.find("MAINTENANCE HISTORY OF");
    if (at != std::string::npos) {
      row = r;
      col = static_cast<int>(at) + 1;
      return true;
    }
  }
  return false;
}

// The references on the history's rows (window column 40), top to bottom.
std::vector<std::string> history_refs(const CellScreen& s) {
  int r, c;
  if (!find_title(s, r, c)) return {"(no history window)"};
  ListView v{r + 3, c, 17, c + 37, 15};
  return v.names(s);
}

TEST_F(HistoryTable, F2ShowsTheEquipmentsHistoryNewestFirstAndEscGivesTheTableBack) {
  fill();
  // The locator "A1" moves the bar to A100; F2; PgDn; Esc; "0" goes on with the
  // locator ("A10"); Esc leaves.
  for (int k : std::vector<int>{int('A'), int('1'), KEY_F2, KEY_PGDN, KEY_INS, KEY_DEL, KEY_ENTER, KEY_ESC, int('0'), KEY_ESC})
    con.type(k);
  const std::uint64_t before = browse_records_read();
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_GE(sh.size(), 10u);
  const std::vector<std::string> want = newest_first("A100");
  ASSERT_EQ(want.size(), 25u);
  // sh[2] is the table before F2, sh[3] the history's first page.
  EXPECT_EQ(history_refs(sh[3]), std::vector<std::string>(want.begin(), want.begin() + 17));
  int r, c;
  ASSERT_TRUE(find_title(sh[3], r, c));
  EXPECT_EQ(screen_bytes(sh[3], r, c + 23, 4), "A100");
  EXPECT_EQ(screen_bytes(sh[3], r + 1, c, 73),
            "DONE      NO.  DESCRIPTION           REFERENCE             COST PROCESSED");
  EXPECT_EQ(sh[3].at(r + 3, c).attr, 0x07);  // the bar on the top row
  // PgDn: on by the eight left, the bar on the same row; Ins, Del and Enter change
  // nothing.
  std::vector<std::string> rest(want.begin() + 8, want.end());
  EXPECT_EQ(history_refs(sh[4]), rest);
  for (int i = 5; i <= 7; ++i) EXPECT_TRUE(same_cells(sh[4], sh[i])) << "key " << i;
  // Esc: the equipment table exactly as it was before F2.
  EXPECT_TRUE(same_cells(sh[2], sh[8]));
  EXPECT_EQ(screen_bytes(sh[8], 3, 17, 7), "A1     ");
  // The locator went on from "A1".
  EXPECT_EQ(screen_bytes(sh[9], 3, 17, 7), "A10    ");
  // The history's pages cost their own records, not the 300 around them.
  EXPECT_LT(browse_records_read() - before, 200u);
}

TEST_F(HistoryTable, FromTheScheduleTableAndForEquipmentWithoutHistory) {
  fill();
  // MAINTFILE: A100 on row 1, B7 on row 2. Down, F2: B7's history alone; Esc, Esc.
  for (int k : {KEY_DOWN, KEY_F2, KEY_ESC, KEY_ESC}) con.type(k);
  run(MAINTFILE);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 4u);
  EXPECT_EQ(history_refs(sh[2]), (std::vector<std::string>{"B-ONLY"}));
  EXPECT_TRUE(same_cells(sh[1], sh[3]));
}

TEST_F(HistoryTable, AnEmptyHistoryShowsAnEmptyTableUntilEsc) {
  for (const char* no : {"A050", "A100"}) add_equipment(no, std::string("NAME ") + no);
  testing::add_record(testing::History{.mastno = "A100", .descno = "001", .dat = day(1990, 1, 1), .ref = "ONLY"});
  for (int k : std::vector<int>{KEY_F2, int('x'), KEY_INS, KEY_ESC, KEY_ESC}) con.type(k);
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 5u);
  int r, c;
  ASSERT_TRUE(find_title(sh[1], r, c));
  EXPECT_EQ(screen_bytes(sh[1], r, c + 23, 4), "A050");
  EXPECT_EQ(history_refs(sh[1]), std::vector<std::string>{});
  EXPECT_TRUE(same_cells(sh[1], sh[2]));
  EXPECT_TRUE(same_cells(sh[1], sh[3]));
  EXPECT_TRUE(same_cells(sh[0], sh[4]));
  EXPECT_EQ(PLXAST.record_count(), 2);  // no form opened, nothing added
}

}  // namespace
}  // namespace talloway::browse_test
