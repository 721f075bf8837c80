// The equipment table driven through whole sessions: layout, paging and scrolling,
// the locator, the automatic add, the forms' results and the look-up protocol.
#include <cstdio>

#include "browse/read_count.h"
#include "browse/tables.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

// MASTFIL (23 by 70) opened from row 1, column 1, width 80 is placed at row 2, column
// 6: its list starts on screen row 6, column 8.
constexpr ListView kList{6, 8, 18, 8, 7};

std::string eq(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "E%02d", i);
  return b;
}
std::vector<std::string> eqs(int first, int last) {
  std::vector<std::string> v;
  for (int i = first; i <= last; ++i) v.push_back(eq(i));
  return v;
}

class Mastfil : public Session {
 protected:
  void fill(int n) {
    for (int i = 1; i <= n; ++i) add_equipment(eq(i), "NAME " + eq(i));
  }
};

TEST_F(Mastfil, WindowLayoutRowsAndColours) {
  add_equipment("A100", "PUMP", "SN-77", " 1/15/89", 1234.5);
  add_equipment("A200", "VALVE", "", "", -7);
  add_equipment("A050", "lathe", "X", "12/31/99", 0);
  con.type(KEY_ESC);
  run(MASTFIL);
  ASSERT_EQ(con.screens.size(), 1u);
  const CellScreen& s = con.screens[0];

  // Frame and texts, at their places.
  EXPECT_EQ(s.at(2, 6).ch, 0xC9);   // ╔
  EXPECT_EQ(s.at(2, 75).ch, 0xBB);  // ╗
  EXPECT_EQ(s.at(5, 6).ch, 0xCC);   // ╠
  EXPECT_EQ(s.at(24, 6).ch, 0xC8);  // ╚
  EXPECT_EQ(s.at(24, 75).ch, 0xBC); // ╝
  EXPECT_EQ(s.at(10, 6).ch, 0xBA);  // ║
  EXPECT_EQ(s.at(2, 6).attr, 0x20);
  EXPECT_EQ(screen_bytes(s, 3, 8, 8), "Locator:");
  EXPECT_EQ(s.at(3, 8).attr, 0x29);
  EXPECT_EQ(screen_bytes(s, 3, 35, 14), "EQUIPMENT FILE");
  EXPECT_EQ(s.at(3, 35).attr, 0x29);
  EXPECT_EQ(screen_bytes(s, 4, 8, 65), "EQPT#   NAME                 SERIAL NO.      PUR-DATE   ORIG-COST");
  EXPECT_EQ(s.at(4, 8).attr, 0x2e);
  EXPECT_EQ(s.at(3, 17).attr, 0x07);  // the locator
  EXPECT_EQ(s.at(3, 60).attr, 0x2f);  // the window's own colour

  // Rows in key order, each column at its place and through its picture.
  EXPECT_EQ(kList.names(s), (std::vector<std::string>{"A050", "A100", "A200"}));
  EXPECT_EQ(screen_bytes(s, 7, 8, 66),
            "A100    PUMP                 SN-77            1/15/89     1234.50 ");
  EXPECT_EQ(screen_bytes(s, 8, 8, 66),
            "A200    VALVE                                  /  /          7.00-");
  EXPECT_EQ(screen_bytes(s, 6, 53, 8), "12/31/99");
  // The bar on row 1 (light grey on black), the other rows black on light grey, the
  // rest of the table area blank.
  EXPECT_EQ(kList.bar(s), 1);
  EXPECT_EQ(s.at(6, 73).attr, 0x07);
  EXPECT_EQ(s.at(7, 8).attr, 0x70);
  EXPECT_EQ(screen_bytes(s, 9, 8, 66), std::string(66, ' '));
  EXPECT_EQ(s.at(23, 73).attr, 0x70);
  // The cursor waits at the locator's first position.
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.cursor_row, 3);
  EXPECT_EQ(s.cursor_col, 17);

  // Leaving restores the screen and returns ACTION as it was.
  EXPECT_EQ(ACTION, 0);
  EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));
}

TEST_F(Mastfil, PagingKeepsTheBarOnItsScreenRow) {
  fill(40);
  con.type({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_PGDN, KEY_PGDN, KEY_PGDN, KEY_PGUP, KEY_CTRL_PGUP,
            KEY_CTRL_PGDN, KEY_PGUP, KEY_PGUP, KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 12u);
  EXPECT_EQ(kList.names(sh[3]), eqs(1, 18));
  EXPECT_EQ(kList.bar(sh[3]), 4);
  EXPECT_EQ(kList.names(sh[4]), eqs(19, 36));  // PgDn: 18 on
  EXPECT_EQ(kList.bar(sh[4]), 4);
  EXPECT_EQ(kList.names(sh[5]), eqs(23, 40));  // PgDn with 4 left: 4 on
  EXPECT_EQ(kList.bar(sh[5]), 4);
  EXPECT_EQ(kList.names(sh[6]), eqs(23, 40));  // PgDn on the last page: the same page
  EXPECT_EQ(kList.names(sh[7]), eqs(5, 22));   // PgUp: 18 back
  EXPECT_EQ(kList.bar(sh[7]), 4);
  EXPECT_EQ(kList.names(sh[8]), eqs(1, 18));   // Ctrl+PgUp: first page, bar on row 1
  EXPECT_EQ(kList.bar(sh[8]), 1);
  EXPECT_EQ(kList.names(sh[9]), eqs(23, 40));  // Ctrl+PgDn: last page, bar on the last row
  EXPECT_EQ(kList.bar(sh[9]), 18);
  EXPECT_EQ(kList.names(sh[10]), eqs(5, 22));
  EXPECT_EQ(kList.names(sh[11]), eqs(1, 18));  // PgUp with 4 before: 4 back
  EXPECT_EQ(kList.bar(sh[11]), 18);
}

TEST_F(Mastfil, ScrollingByOneRowAtTheEdges) {
  fill(20);
  std::vector<int> keys(17, KEY_DOWN);           // bar to row 18
  keys.push_back(KEY_DOWN);                      // scroll: E02..E19
  keys.push_back(KEY_DOWN);                      // scroll: E03..E20
  keys.push_back(KEY_DOWN);                      // at the last record: nothing
  for (int i = 0; i < 17; ++i) keys.push_back(KEY_UP);  // bar to row 1
  keys.push_back(KEY_UP);                        // scroll back: E02..E19
  keys.push_back(KEY_UP);                        // E01..E18
  keys.push_back(KEY_UP);                        // at the first record: nothing
  keys.push_back(KEY_ESC);
  for (int k : keys) con.type(k);
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), keys.size());
  EXPECT_EQ(kList.bar(sh[17]), 18);
  EXPECT_EQ(kList.names(sh[18]), eqs(2, 19));
  EXPECT_EQ(kList.bar(sh[18]), 18);
  EXPECT_EQ(kList.names(sh[19]), eqs(3, 20));
  EXPECT_EQ(kList.names(sh[20]), eqs(3, 20));
  EXPECT_EQ(kList.bar(sh[20]), 18);
  EXPECT_EQ(kList.bar(sh[37]), 1);
  EXPECT_EQ(kList.names(sh[38]), eqs(2, 19));
  EXPECT_EQ(kList.bar(sh[38]), 1);
  EXPECT_EQ(kList.names(sh[39]), eqs(1, 18));
  EXPECT_EQ(kList.names(sh[40]), eqs(1, 18));
  EXPECT_EQ(kList.bar(sh[40]), 1);
}

TEST_F(Mastfil, FewerRecordsThanRows) {
  fill(5);
  con.type({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_END, KEY_HOME, KEY_TAB, KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  EXPECT_EQ(kList.names(sh[0]), eqs(1, 5));
  for (int r = 6; r <= 18; ++r) EXPECT_EQ(screen_bytes(sh[0], kList.row + r - 1, 8, 66), std::string(66, ' '));
  EXPECT_EQ(kList.bar(sh[4]), 5);
  // Down on the last filled row runs over the empty rows and completes on row 18;
  // nothing scrolls, and the next wait puts the bar on row 1.
  EXPECT_EQ(kList.names(sh[5]), eqs(1, 5));
  EXPECT_EQ(kList.bar(sh[5]), 1);
  EXPECT_EQ(kList.bar(sh[6]), 5);  // End: the last filled row
  EXPECT_EQ(kList.bar(sh[7]), 1);  // Home
  EXPECT_EQ(kList.bar(sh[8]), 2);  // Tab
}

TEST_F(Mastfil, LocatorSearchesOncePerBurstOfTyping) {
  fill(40);
  // "E2" typed quickly: the 2 is already waiting when the E is handled.
  con.type('E');
  con.type_ahead('2');
  con.type(KEY_ESC);
  std::uint64_t before = browse_records_read();
  run(MASTFIL);
  std::uint64_t burst = browse_records_read() - before;
  const CellScreen& s = con.screens.back();
  EXPECT_EQ(kList.names(s), eqs(20, 37));
  EXPECT_EQ(kList.bar(s), 1);
  EXPECT_EQ(screen_bytes(s, 3, 17, 7), "E2     ");
  EXPECT_EQ(s.cursor_col, 19);
  // Opening reads a page (18); the one search reads the located record and a page.
  EXPECT_EQ(burst, 18u + 1u + 18u);
}

TEST_F(Mastfil, LocatorTypedSlowlySearchesOnEachCharacter) {
  fill(40);
  con.type({'E', '2', KEY_ESC});
  std::uint64_t before = browse_records_read();
  run(MASTFIL);
  EXPECT_EQ(browse_records_read() - before, 18u + 2u * 19u);
  EXPECT_EQ(kList.names(con.screens[1]), eqs(1, 18));  // "E" finds E01
  EXPECT_EQ(kList.names(con.screens[2]), eqs(20, 37));
}

TEST_F(Mastfil, LocatorAfterTheLastKeyShowsTheLastPage) {
  fill(40);
  con.type({'Z', KEY_ESC});
  run(MASTFIL);
  EXPECT_EQ(kList.names(con.screens[1]), eqs(23, 40));
  EXPECT_EQ(kList.bar(con.screens[1]), 18);
}

TEST_F(Mastfil, LocatorNearTheEndPutsTheBarOnTheLocatedRecord) {
  fill(40);
  con.type({'E', '3', KEY_ESC});
  run(MASTFIL);
  EXPECT_EQ(kList.names(con.screens[2]), eqs(23, 40));
  EXPECT_EQ(kList.bar(con.screens[2]), 8);  // E30
}

TEST_F(Mastfil, EighthCharacterIsDroppedAndTheTableRepositionsAgain) {
  fill(40);
  con.type('E');
  con.type_ahead_text("123456");
  con.type({KEY_DOWN, KEY_DOWN, '7', KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  // "E123456" lies between E12 and E13.
  const CellScreen& located = sh[sh.size() - 4];
  EXPECT_EQ(kList.names(located), eqs(13, 30));
  EXPECT_EQ(kList.bar(sh[sh.size() - 2]), 3);  // after Down, Down
  const CellScreen& again = sh.back();
  EXPECT_EQ(screen_bytes(again, 3, 17, 7), "E123456");
  EXPECT_EQ(kList.names(again), eqs(13, 30));
  EXPECT_EQ(kList.bar(again), 1);
}

TEST_F(Mastfil, BackspaceToAnEmptyLocatorDoesNotReposition) {
  fill(40);
  con.type({KEY_PGDN, 'E', '3', KEY_BACKSPACE, KEY_PGDN});
  con.type('Z');
  con.type_ahead(KEY_BACKSPACE);  // "Z" rubbed out before any search
  con.type(KEY_ESC);
  run(MASTFIL);
  const auto& sh = con.screens;
  EXPECT_EQ(kList.names(sh[3]), eqs(23, 40));  // "E3"
  EXPECT_EQ(kList.names(sh[4]), eqs(1, 18));   // Backspace: "E" searched again
  EXPECT_EQ(screen_bytes(sh[4], 3, 17, 7), "E      ");
  EXPECT_EQ(kList.names(sh[5]), eqs(19, 36));  // PgDn
  EXPECT_EQ(kList.names(sh[7]), eqs(19, 36));  // back to an empty locator: no search
  EXPECT_EQ(screen_bytes(sh[7], 3, 17, 7), "       ");
}

TEST_F(Mastfil, OtherKeysBlankTheLocatorAndBarMovesKeepIt) {
  fill(40);
  con.type({'E', '0', KEY_DOWN, '5', KEY_PGDN, KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  // Down only moves the bar, so "5" extends "E0" to "E05".
  EXPECT_EQ(screen_bytes(sh[4], 3, 17, 7), "E05    ");
  EXPECT_EQ(kList.names(sh[4]), eqs(5, 22));
  // PgDn blanks the locator, then pages.
  EXPECT_EQ(screen_bytes(sh[5], 3, 17, 7), "       ");
  EXPECT_EQ(kList.names(sh[5]), eqs(23, 40));
}

TEST_F(Mastfil, PgDnWithACharacterWaitingOnlyBlanksTheLocator) {
  fill(40);
  con.type({'E', '1'});
  con.type(KEY_PGDN);
  con.type_ahead('E');  // already waiting when PgDn is handled
  con.type({'3', KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  EXPECT_EQ(kList.names(sh[3]), eqs(10, 27));  // PgDn did not page
  EXPECT_EQ(screen_bytes(sh[3], 3, 17, 7), "       ");
  EXPECT_EQ(kList.names(sh[5]), eqs(23, 40));  // "E3" was a new locator text
  EXPECT_EQ(screen_bytes(sh[5], 3, 17, 7), "E3     ");
}

TEST_F(Mastfil, EscLeavesAlsoWithTextInTheLocator) {
  fill(3);
  con.type({'E', KEY_ESC});
  run(MASTFIL);
  EXPECT_EQ(ACTION, 0);
}

TEST_F(Mastfil, EmptyFileOpensTheAddFormAtOnceAndAbandoningClosesTheTable) {
  con.type(KEY_ESC);
  run(MASTFIL);
  ASSERT_EQ(con.screens.size(), 1u);
  EXPECT_TRUE(screen_has(con.screens[0], "Record will be Added"));
  EXPECT_EQ(PLXAST.record_count(), 0);
  EXPECT_EQ(ACTION, 0);
  EXPECT_TRUE(same_cells(the_screen(), CellScreen{}));
}

TEST_F(Mastfil, AbandonedFormsLeaveThePageAndTheBarExactlyAsBefore) {
  fill(30);
  con.type({KEY_PGDN, KEY_DOWN, KEY_DOWN});
  con.type({KEY_ENTER, KEY_ESC});   // change form, abandoned
  con.type({KEY_INS, KEY_ESC});     // add form, abandoned
  con.type({KEY_DEL, KEY_ESC});     // delete form, abandoned
  con.type({KEY_CTRL_ENTER, KEY_CTRL_ESC});  // change form, abandoned with Ctrl+Esc
  con.type(KEY_ESC);
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 12u);
  EXPECT_EQ(kList.bar(sh[3]), 3);
  EXPECT_TRUE(screen_has(sh[4], "Record will be Changed"));
  EXPECT_TRUE(screen_has(sh[6], "Record will be Added"));
  EXPECT_TRUE(screen_has(sh[8], "Press Enter to Delete"));
  for (int i : {5, 7, 9, 11}) EXPECT_TRUE(same_cells(sh[i], sh[3])) << "after form " << i;
  EXPECT_EQ(PLXAST.record_count(), 30);
  EXPECT_EQ(ACTION, 0);
}

TEST_F(Mastfil, LookUpOpensOnTheNextNumberAndEnterPicksTheRecord) {
  fill(40);
  PLX.MASTNO = "E055";  // no such number: the caller's GET fails
  EXPECT_NE(PLXAST.get(PLX_MNTNDX), 0);
  ACTION = 4;
  con.type({KEY_DOWN, KEY_ENTER});
  run(MASTFIL);
  EXPECT_EQ(kList.names(con.screens[0]), eqs(6, 23));
  EXPECT_EQ(kList.bar(con.screens[0]), 1);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(PLX.MASTNO.trimmed(), "E07");
  EXPECT_EQ(PLXAST.pointer(), 7);
}

TEST_F(Mastfil, LookUpOnTheCallersCurrentRecordAndEscReturnsFour) {
  fill(40);
  PLX.MASTNO = "E30";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  ACTION = 4;
  con.type(KEY_ESC);
  run(MASTFIL);
  EXPECT_EQ(kList.names(con.screens[0]), eqs(23, 40));  // fewer than 18 follow E30
  EXPECT_EQ(kList.bar(con.screens[0]), 8);
  EXPECT_EQ(ACTION, 4);
}

TEST_F(Mastfil, LookUpPastTheLastNumber) {
  struct Case {
    int records;
    int bar;
  };
  // The last page; the bar row counts down from 18 by the records read, and an empty
  // row gives the bar to row 1.
  for (Case c : {Case{40, 1}, Case{10, 8}, Case{5, 1}}) {
    SCOPED_TRACE(c.records);
    PLXAST.empty();
    fill(c.records);
    PLX.MASTNO = "F";
    EXPECT_NE(PLXAST.get(PLX_MNTNDX), 0);
    ACTION = 4;
    set_current_position(1, 1, 80);
    con.screens.clear();
    con.type(KEY_CTRL_ESC);
    MASTFIL();
    EXPECT_EQ(kList.names(con.screens[0]), eqs(c.records > 18 ? c.records - 17 : 1, c.records));
    EXPECT_EQ(kList.bar(con.screens[0]), c.bar);
    EXPECT_EQ(ACTION, 4);
  }
}


TEST_F(Mastfil, LookUpCtrlEnterChangesTheRecordAndStaysALookUp) {
  fill(5);
  PLX.MASTNO = "E03";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  ACTION = 4;
  con.type({KEY_CTRL_ENTER, KEY_ESC, KEY_ESC});
  run(MASTFIL);
  ASSERT_EQ(con.screens.size(), 3u);
  EXPECT_EQ(kList.names(con.screens[0]), eqs(1, 5));
  EXPECT_EQ(kList.bar(con.screens[0]), 3);
  EXPECT_TRUE(screen_has(con.screens[1], "Record will be Changed"));
  EXPECT_TRUE(same_cells(con.screens[2], con.screens[0]));
  EXPECT_EQ(ACTION, 4);
}


TEST_F(Mastfil, FormsOpenNextToTheHighlightedRow) {
  fill(30);
  con.type({KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_ESC, 'E', '1', KEY_DEL, KEY_ESC, KEY_ESC});
  run(MASTFIL);
  const auto& sh = con.screens;
  ASSERT_EQ(sh.size(), 9u);
  // The bar on screen row 8 (columns 8 to 73): the 16 by 51 form opens below it,
  // centred across the screen, at row 9, column 15.
  EXPECT_EQ(sh[3].at(9, 15).ch, 0xC9);
  EXPECT_EQ(sh[3].at(9, 65).ch, 0xBB);
  // After the locator moved the bar to row 1 (screen row 6), Del's form opens at row 7.
  EXPECT_EQ(kList.bar(sh[6]), 1);
  EXPECT_EQ(sh[7].at(7, 15).ch, 0xC9);
}

}  // namespace
}  // namespace talloway::browse_test
