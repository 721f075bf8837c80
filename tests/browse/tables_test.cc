// The schedule, entry, description and location tables through whole sessions:
// their own page sizes and locators, the two-component locator, duplicate keys, and
// the forms' effects on the page (add, change, delete, the automatic add).
#include <cstdio>

#include "browse/tables.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

std::vector<std::string> nums(const char* fmt, int first, int last) {
  std::vector<std::string> v;
  for (int i = first; i <= last; ++i) v.push_back(num(fmt, i));
  return v;
}

// MAINTFILE (22 by 76) at row 2, column 3; its list from screen row 6, column 5; the
// description column at screen column 34.
constexpr ListView kMaintNumbers{6, 5, 17, 5, 7};
constexpr ListView kMaintDescs{6, 5, 17, 34, 20};

class Tables : public Session {};

TEST_F(Tables, MaintfileShowsSeventeenRowsAndScrollsFromRowSeventeen) {
  for (int i = 1; i <= 20; ++i) add_schedule(num("A%02d", i), "001", "D001", day(1990, 4, i));
  std::vector<int> keys(16, KEY_DOWN);
  keys.push_back(KEY_DOWN);
  keys.push_back(KEY_ESC);
  for (int k : keys) con.type(k);
  run(MAINTFILE);
  const auto& sh = con.screens;
  EXPECT_EQ(kMaintNumbers.names(sh[0]), nums("A%02d", 1, 17));
  EXPECT_EQ(sh[0].at(23, 3).ch, 0xC8);                            // ╚ on window row 22
  EXPECT_EQ(screen_bytes(sh[0], 3, 33, 16), "MAINTENANCE FILE");
  EXPECT_EQ(screen_bytes(sh[0], 4, 5, 70),
            "EQPT#   NAME                 DESCRIPTION          DAYS   LAST     NEXT");
  EXPECT_EQ(screen_bytes(sh[0], 6, 5, 72),
            "A01     NAME A01             D001                   30   /  /    4/01/90");
  EXPECT_EQ(kMaintNumbers.bar(sh[16]), 17);
  EXPECT_EQ(kMaintNumbers.names(sh[17]), nums("A%02d", 2, 18));
  EXPECT_EQ(kMaintNumbers.bar(sh[17]), 17);
}

TEST_F(Tables, TwoComponentLocatorUsesTheDescriptionNumberLastRead) {
  for (int i = 1; i <= 17; ++i) add_schedule(num("A%02d", i), "001", "A", 0);
  add_schedule("B01", "002", "B002", 0);
  add_schedule("C01", "001", "C001", 0);
  add_schedule("C01", "002", "C002", 0);
  add_schedule("C01", "003", "C003", 0);
  for (int i = 1; i <= 20; ++i) add_schedule(num("D%02d", i), "001", "D", 0);
  for (int i = 0; i < 17; ++i) con.type(KEY_DOWN);  // the last Down scrolls B01 into view
  con.type('C');
  con.type_ahead_text("01");
  con.type(KEY_PGUP);  // a page move clears the buffer
  con.type('C');
  con.type_ahead_text("01");
  con.type(KEY_ESC);
  run(MAINTFILE);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 25u);
  EXPECT_EQ(kMaintDescs.names(sh[17]).back(), "B002");
  // After the scroll, "C01" searches with description number 002.
  EXPECT_EQ(kMaintDescs.names(sh[20])[0], "C002");
  EXPECT_EQ(kMaintDescs.bar(sh[20]), 1);
  // After the page move, "C01" finds the equipment's first schedule.
  EXPECT_EQ(kMaintDescs.names(sh[24])[0], "C001");
  EXPECT_EQ(kMaintDescs.bar(sh[24]), 1);
}

TEST_F(Tables, MaintentryPagesAndScrollsAcrossDuplicateKeys) {
  // MAINTENTRY (23 by 78) at row 2, column 2; references at screen column 63.
  const ListView refs{6, 4, 18, 63, 15};
  for (int i = 1; i <= 19; ++i) add_entry("X01", "001", num("R%02d", i));
  for (int i = 0; i < 18; ++i) con.type(KEY_DOWN);
  con.type({KEY_PGUP, KEY_PGDN, KEY_UP, KEY_CTRL_PGUP, KEY_ESC});
  run(MAINTENTRY);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 23u);
  EXPECT_EQ(screen_bytes(sh[0], 3, 32, 19), "MAINTENANCE ENTRIES");
  EXPECT_EQ(refs.names(sh[0]), nums("R%02d", 1, 18));
  EXPECT_EQ(refs.names(sh[18]), nums("R%02d", 2, 19));  // Down on row 18
  EXPECT_EQ(refs.names(sh[19]), nums("R%02d", 1, 18));  // PgUp
  EXPECT_EQ(refs.names(sh[20]), nums("R%02d", 2, 19));  // PgDn
  EXPECT_EQ(refs.bar(sh[20]), 18);
  EXPECT_EQ(refs.names(sh[21]), nums("R%02d", 2, 19));  // Up on row 17: moves the bar only
  EXPECT_EQ(refs.bar(sh[21]), 17);
  EXPECT_EQ(refs.names(sh[22]), nums("R%02d", 1, 18));
  EXPECT_EQ(screen_bytes(sh[0], 6, 4, 74),
            "X01     NAME X01                                   2/01/90 R01            ");
}

// DESCRFILE (22 by 29) at row 2, column 26; its list from screen row 5, column 28.
constexpr ListView kDescs{5, 28, 18, 28, 3};

TEST_F(Tables, DescrfileLocatorHoldsThreeCharacters) {
  for (int i = 100; i <= 130; ++i) add_description(num("%03d", i), "DESC " + num("%03d", i));
  con.type('1');
  con.type_ahead_text("234");
  con.type(KEY_ESC);
  run(DESCRFILE);
  const CellScreen& s = con.screens.back();
  EXPECT_EQ(screen_bytes(s, 3, 28, 4), "LOC:");
  EXPECT_EQ(screen_bytes(s, 3, 41, 12), "DESCRIPTIONS");
  EXPECT_EQ(screen_bytes(s, 3, 33, 3), "123");
  EXPECT_EQ(s.cursor_col, 36);
  EXPECT_EQ(kDescs.names(s), nums("%03d", 113, 130));
  EXPECT_EQ(kDescs.bar(s), 11);
  EXPECT_EQ(screen_bytes(s, 15, 28, 25), "123  DESC 123            ");
}

TEST_F(Tables, ChangeAndDeleteRebuildThePageAroundTheRecord) {
  for (int i = 1; i <= 30; ++i) add_description(num("%03d", i), "DESC");
  for (int i = 0; i < 5; ++i) con.type(KEY_DOWN);
  con.type({KEY_CTRL_ENTER, KEY_CTRL_ENTER});  // change 006, written by a completion pass
  con.type({KEY_CTRL_PGDN, KEY_ENTER, KEY_CTRL_ENTER});  // change 030
  con.type({KEY_UP, KEY_UP, KEY_UP, KEY_DEL, KEY_ENTER});  // delete 027
  con.type(KEY_ESC);
  run(DESCRFILE);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 16u);
  EXPECT_EQ(kDescs.names(sh[7]), nums("%03d", 6, 23));  // the changed record on top
  EXPECT_EQ(kDescs.bar(sh[7]), 1);
  EXPECT_EQ(kDescs.names(sh[10]), nums("%03d", 13, 30));  // near the end: the last page
  EXPECT_EQ(kDescs.bar(sh[10]), 18);
  EXPECT_EQ(kDescs.bar(sh[13]), 15);
  std::vector<std::string> after = nums("%03d", 12, 26);
  for (const char* s : {"028", "029", "030"}) after.push_back(s);
  EXPECT_EQ(kDescs.names(sh[15]), after);  // the last 18 again, the bar on its row
  EXPECT_EQ(kDescs.bar(sh[15]), 15);
  EXPECT_EQ(DESCFIL.record_count(), 29);
}

// LOCTABL (22 by 16) at row 2, column 33; its list from screen row 5, column 35.
constexpr ListView kLocs{5, 35, 18, 36, 10};

TEST_F(Tables, LoctablHasNoLocatorAndNeverShowsTheCursor) {
  for (const char* l : {"BAY 1", "BAY 2", "DOCK", "SHED", "YARD"}) add_location(l);
  con.type({'D', 'O', KEY_BACKSPACE, KEY_DOWN, 'Y', KEY_ESC});
  run(LOCTABL);
  const auto& sh = con.screens;
  for (const CellScreen& s : sh) {
    EXPECT_FALSE(s.cursor_visible);
    EXPECT_EQ(kLocs.names(s), (std::vector<std::string>{"BAY 1", "BAY 2", "DOCK", "SHED", "YARD"}));
  }
  EXPECT_EQ(screen_bytes(sh[0], 3, 37, 8), "LOCATION");
  EXPECT_EQ(kLocs.bar(sh[3]), 1);
  EXPECT_EQ(kLocs.bar(sh[4]), 2);
  EXPECT_EQ(kLocs.bar(sh[5]), 2);
}

TEST_F(Tables, AddOnAnEmptyFileShowsTheNewRecordOnRowOne) {
  con.type_text("DOCK");
  con.type({KEY_ENTER, KEY_ESC});
  run(LOCTABL);
  const CellScreen& s = con.screens.back();
  EXPECT_EQ(kLocs.names(s), std::vector<std::string>{"DOCK"});
  EXPECT_EQ(kLocs.bar(s), 1);
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(Tables, DeletingTheOnlyRecordOpensTheAddFormAndAbandoningClosesTheTable) {
  add_location("DOCK");
  con.type({KEY_DEL, KEY_ENTER, KEY_ESC});
  run(LOCTABL);
  ASSERT_EQ(con.screens.size(), 3u);
  EXPECT_TRUE(screen_has(con.screens[1], "Press Enter to Delete"));
  EXPECT_TRUE(screen_has(con.screens[2], "Record will be Added"));
  EXPECT_EQ(LOCATES.record_count(), 0);
  EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));
}

TEST_F(Tables, InsAddsAndTheNewRecordIsOnTopWithTheBar) {
  for (int i = 1; i <= 30; ++i) add_description(num("%03d", i), "DESC");
  con.type(KEY_INS);
  con.type_text("00A");  // between 009 and 010 in key order
  con.type(KEY_ENTER);
  con.type_text("NEW ONE");
  con.type({KEY_ENTER, KEY_ESC});
  run(DESCRFILE);
  const CellScreen& s = con.screens.back();
  std::vector<std::string> expect = {"00A"};
  for (const auto& n : nums("%03d", 10, 26)) expect.push_back(n);
  EXPECT_EQ(kDescs.names(s), expect);
  EXPECT_EQ(kDescs.bar(s), 1);
  EXPECT_EQ(DESCFIL.record_count(), 31);
}


TEST_F(Tables, LookUpOnAnEmptyFileAddsAndPicksOrReturnsFour) {
  struct Case {
    const char* what;
    std::vector<int> form_keys;  // typed into the automatic add form
    int then;                    // the key on the table afterwards (none when it closed)
    int action;
    std::int64_t records;
  };
  const Case cases[] = {
      {"added and picked", {'D', 'O', 'C', 'K', KEY_ENTER}, KEY_ENTER, 0, 1},
      {"added, then Esc", {'D', 'O', 'C', 'K', KEY_ENTER}, KEY_ESC, 4, 1},
      {"add abandoned", {KEY_ESC}, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LOCATES.empty();
    LOC.LOCATE = "BAY";
    EXPECT_NE(LOCATES.get(LOC_LOCNDX), 0);
    ACTION = 4;
    set_current_position(1, 1, 80);
    for (int k : c.form_keys) con.type(k);
    if (c.then) con.type(c.then);
    LOCTABL();
    EXPECT_EQ(con.keys_left(), 0u);
    EXPECT_EQ(ACTION, c.action);
    EXPECT_EQ(LOCATES.record_count(), c.records);
    if (c.action == 0) {
      EXPECT_EQ(LOC.LOCATE.trimmed(), "DOCK");
    }
  }
}

}  // namespace
}  // namespace talloway::browse_test
