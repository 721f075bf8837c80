// Whole program sessions in-process: start-up in an empty, damaged or half-built
// directory, the title screen, and the three menus with their windows and keys.
#include <fstream>

#include "shell_fixture.h"

namespace talloway::testing {
namespace {

const char* const kDataFiles[] = {"PLXAST.DAT", "PLXAINT.DAT", "TRANS.DAT", "DESCFIL.DAT",
                                  "LOCATES.DAT", "HISTORY.DAT"};
const char* const kKeyFiles[] = {"PLXAST.K01",  "PLXAST.K02",  "PLXAINT.K01", "PLXAINT.K02",
                                 "TRANS.K01",   "TRANS.K02",   "DESCFIL.K01", "LOCATES.K01",
                                 "HISTORY.K01", "HISTORY.K02", "HISTORY.K03"};

// Screen positions of the menus' items (the windows never move).
constexpr int kMainTop = 2, kMainLeft = 18;
int main_item_row(int n) { return kMainTop + 6 + 2 * (n - 1); }  // items on window rows 7, 9, ..
constexpr int kMainItemCol = kMainLeft + 8;
int entries_item_row(int n) { return 9 + 3 + n + (n == 5 ? 1 : 0); }  // rows 5..8, 10
constexpr int kEntriesItemCol = 25 + 3;
struct At { int row, col; };
At report_item(int n) {  // two columns, item order alternating, Exit below
  if (n == 13) return {5 + 10, 9 + 27};
  return {5 + 4 + (n - 1) / 2, (n % 2) ? 9 + 3 : 9 + 35};
}

bool highlighted(const CellScreen& s, At at) { return s.at(at.row, at.col).attr == 0x07; }
int main_bar(const CellScreen& s) {
  for (int n = 1; n <= 7; ++n)
    if (highlighted(s, {main_item_row(n), kMainItemCol})) return n;
  return 0;
}
int entries_bar(const CellScreen& s) {
  for (int n = 1; n <= 5; ++n)
    if (highlighted(s, {entries_item_row(n), kEntriesItemCol})) return n;
  return 0;
}
int reports_bar(const CellScreen& s) {
  for (int n = 1; n <= 13; ++n)
    if (highlighted(s, report_item(n))) return n;
  return 0;
}
bool entries_menu_open(const CellScreen& s) {
  return s.at(9, 25).ch == 0xc9 && s.at(9, 25).attr == 0x1b;
}
bool reports_menu_open(const CellScreen& s) {
  return s.at(5, 9).ch == 0xc9 && s.at(5, 9).attr == 0x20;
}
bool title_open(const CellScreen& s) { return s.at(2, 2).ch == 0xc9 && s.at(2, 2).attr == 0x10; }

TEST_F(ShellTest, FirstRunInAnEmptyDirectoryCreatesTheFilesAndShowsTheTitle) {
  EXPECT_EQ(run({KEY_ENTER, 'g', KEY_ENTER}), 0);
  for (const char* f : kDataFiles) EXPECT_TRUE(exists(f)) << f;
  for (const char* f : kKeyFiles) EXPECT_TRUE(exists(f)) << f;
  // Row 25 showed the six opening lines, white on black, and nothing else.
  std::vector<std::string> lines;
  for (const auto& s : con.status) {
    std::string t = s.text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) continue;
    EXPECT_EQ(s.attr, 0x07) << t;
    lines.push_back(t.substr(t.find_first_not_of(' ')));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"OPENING FILE: PLXAST", "OPENING FILE: PLXAINT",
                                             "OPENING FILE: TRANS", "OPENING FILE: DESCFIL",
                                             "OPENING FILE: LOCATES", "OPENING FILE: HISTORY"}));
  EXPECT_EQ(std::string(con.status.front().text).find("OPENING FILE: PLXAST"), 30u);  // centred

  const CellScreen& t = at_key(0);
  ASSERT_TRUE(title_open(t));
  EXPECT_EQ(screen_text(t, 2, 2, 3), "╔══");
  EXPECT_EQ(screen_text(t, 24, 78, 2), "═╝");
  EXPECT_EQ(screen_text(t, 9, 36, 12), "Version  1.2");
  EXPECT_EQ(attr(t, 9, 36), 0x1e);
  EXPECT_EQ(screen_text(t, 7, 38, 8), "TALLOWAY");
  EXPECT_EQ(screen_text(t, 22, 28, 26), "Press ENTER to continue...");
  EXPECT_EQ(attr(t, 22, 54), 0x61);  // the entry field while the cursor is in it
  for (int r = 4; r <= 6; ++r)       // the banner: only full and upper half blocks
    for (int c = 32; c <= 51; ++c) {
      std::uint8_t ch = t.at(r, c).ch;
      EXPECT_TRUE(ch == ' ' || ch == 0xdb || ch == 0xdf) << r << "," << c;
    }
  EXPECT_EQ(DUEDATE, today_);
  EXPECT_EQ(ACTION, 0);
}

TEST_F(ShellTest, MainMenuWindowTextsAndColours) {
  EXPECT_EQ(run({KEY_ENTER, KEY_CTRL_ESC}), 0);
  const CellScreen& m = at_key(1);
  EXPECT_FALSE(title_open(m));
  EXPECT_EQ(screen_text(m, 2, 18, 2), "╔═");
  EXPECT_EQ(screen_text(m, 2, 61, 2), "═╗");
  EXPECT_EQ(screen_text(m, 4, 18, 1), "╟");
  EXPECT_EQ(screen_text(m, 4, 19, 1), "─");
  EXPECT_EQ(screen_text(m, 4, 62, 1), "╫");
  EXPECT_EQ(screen_text(m, 6, 18, 1), "╠");
  EXPECT_EQ(screen_text(m, 6, 62, 1), "╣");
  EXPECT_EQ(screen_text(m, 22, 18, 1), "╚");
  EXPECT_EQ(screen_text(m, 22, 62, 1), "╝");
  for (int r = 3; r <= 21; ++r) {
    if (r == 4 || r == 6) continue;
    EXPECT_EQ(screen_text(m, r, 18, 1), "║") << r;
    EXPECT_EQ(screen_text(m, r, 62, 1), "║") << r;
  }
  EXPECT_EQ(attr(m, 2, 18), 0x50);
  EXPECT_EQ(screen_text(m, 3, 37, 8), "TALLOWAY");
  EXPECT_EQ(attr(m, 3, 35), 0x5b);
  EXPECT_EQ(attr(m, 3, 46), 0x5b);
  EXPECT_EQ(attr(m, 3, 47), 0x50);
  EXPECT_EQ(screen_text(m, 5, 29, 23), "* * *  MAIN MENU  * * *");
  EXPECT_EQ(attr(m, 5, 27), 0x5e);
  EXPECT_EQ(attr(m, 5, 53), 0x5e);
  EXPECT_EQ(attr(m, 5, 54), 0x50);
  EXPECT_EQ(attr(m, 7, 22), 0x70);
  EXPECT_EQ(attr(m, 21, 58), 0x70);
  EXPECT_EQ(attr(m, 7, 59), 0x50);
  const char* items[] = {" A. Maintenance Transactions ", " B. Equipment File           ",
                         " C. Maintenance File         ", " D. Descriptions File        ",
                         " E. Locations                ", " F. Reports                  ",
                         " G. Exit                     "};
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(screen_text(m, main_item_row(n), kMainItemCol, 29), items[n - 1]);
    EXPECT_EQ(attr(m, main_item_row(n), kMainItemCol + 28), n == 1 ? 0x07 : 0x70) << n;
  }
  EXPECT_FALSE(m.cursor_visible);
}

struct MainKeysCase {
  const char* what;
  std::vector<int> keys;  // after the title's Enter; the last one ends the program
  int bar_before_last;    // highlighted item when the last key is read
};

TEST_F(ShellTest, MainMenuKeysThatEndTheProgramOrMoveTheBar) {
  const MainKeysCase cases[] = {
      {"Esc ends", {KEY_ESC}, 1},
      {"Ctrl+Esc ends", {KEY_CTRL_ESC}, 1},
      {"Up on A changes nothing", {KEY_UP, KEY_ESC}, 1},
      {"a letter only moves the bar", {'c', KEY_ESC}, 3},
      {"lower and upper case", {'E', 'b', KEY_ESC}, 2},
      {"Down on G chooses Exit", {'g', KEY_DOWN}, 7},
      {"Enter on G", {'G', KEY_ENTER}, 7},
      {"Ctrl+Enter on G", {'g', KEY_CTRL_ENTER}, 7},
      {"Down walks the items", {KEY_DOWN, KEY_DOWN, KEY_ESC}, 3},
  };
  for (const MainKeysCase& c : cases) {
    SCOPED_TRACE(c.what);
    next_run();
    con.type(KEY_ENTER);
    EXPECT_EQ(run(c.keys), 0);
    ASSERT_EQ(con.screens.size(), c.keys.size() + 1);
    const CellScreen& last = con.screens.back();
    EXPECT_EQ(main_bar(last), c.bar_before_last);
    EXPECT_FALSE(entries_menu_open(last) || reports_menu_open(last));
    EXPECT_EQ(con.keys_left(), 0u);
  }
}

TEST_F(ShellTest, TitleScreenWaysOutAllSetDueDate) {
  const std::vector<int> ways[] = {{KEY_ENTER}, {KEY_DOWN}, {KEY_ESC}, {KEY_CTRL_ENTER},
                                   {KEY_CTRL_ESC}, {'x', KEY_ENTER}};
  for (const auto& way : ways) {
    next_run();
    DUEDATE = 0;
    for (int k : way) con.type(k);
    EXPECT_EQ(run({KEY_CTRL_ESC}), 0);
    // The main menu came up (the key after the title's was read there), item A lit.
    ASSERT_EQ(con.screens.size(), way.size() + 1) << way[0];
    EXPECT_FALSE(title_open(con.screens.back())) << way[0];
    EXPECT_EQ(main_bar(con.screens.back()), 1) << way[0];
    EXPECT_EQ(DUEDATE, today_) << way[0];
  }
  EXPECT_EQ(REPLY.view(), "x");
}

TEST_F(ShellTest, TitleFieldTakesOneCharacterAndWaitsForEnter) {
  EXPECT_EQ(run({'q', 'z', KEY_TAB, KEY_ENTER, KEY_ESC}), 0);
  EXPECT_TRUE(title_open(at_key(1)));
  EXPECT_TRUE(title_open(at_key(2)));  // full, but the field does not complete by itself
  EXPECT_EQ(screen_text(at_key(1), 22, 54, 1), "q");
  // Tab is no key of an entry field: it beeps, and only Enter leaves the title.
  EXPECT_TRUE(title_open(at_key(3)));
  EXPECT_EQ(con.beeps().size(), 2u);  // the 'z' of a full field, and the Tab
  EXPECT_FALSE(title_open(at_key(4)));
}

TEST_F(ShellTest, EntriesMenuWindowAndKeys) {
  // a Enter: open the entries menu; e: bar to "E. Exit"; Enter: back; Enter: again.
  EXPECT_EQ(run({KEY_ENTER, 'a', KEY_ENTER, 'e', KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_CTRL_ESC,
                 KEY_ESC}),
            0);
  const CellScreen& e = at_key(3);
  ASSERT_TRUE(entries_menu_open(e));
  EXPECT_EQ(screen_text(e, 9, 25, 2), "╔═");
  EXPECT_EQ(screen_text(e, 9, 54, 2), "═╗");
  EXPECT_EQ(screen_text(e, 11, 25, 1), "╠");
  EXPECT_EQ(screen_text(e, 11, 55, 1), "╣");
  EXPECT_EQ(screen_text(e, 20, 25, 1), "╚");
  EXPECT_EQ(screen_text(e, 20, 55, 1), "╝");
  EXPECT_EQ(screen_text(e, 10, 31, 19), "MAINTENANCE ENTRIES");
  EXPECT_EQ(attr(e, 10, 31), 0x1e);
  EXPECT_EQ(attr(e, 10, 25), 0x1b);
  EXPECT_EQ(attr(e, 12, 27), 0x70);
  EXPECT_EQ(attr(e, 19, 53), 0x70);
  EXPECT_EQ(attr(e, 12, 54), 0x13);
  EXPECT_EQ(attr(e, 19, 54), 0x13);
  const char* items[] = {" A. Entries              ", " B. Print Report by Name ",
                         " C. Print Report by Ref  ", " D. Process Entries      ",
                         "        E. Exit          "};
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(screen_text(e, entries_item_row(n), kEntriesItemCol, 25), items[n - 1]);
  EXPECT_EQ(entries_bar(e), 1);
  EXPECT_EQ(entries_bar(at_key(4)), 5);  // "e" found "E. Exit" past its leading blanks
  // Back on the main menu with A lit; entering again lights A, not E.
  EXPECT_FALSE(entries_menu_open(at_key(5)));
  EXPECT_EQ(main_bar(at_key(5)), 1);
  EXPECT_EQ(entries_bar(at_key(6)), 1);
  EXPECT_EQ(entries_bar(at_key(7)), 2);
  // Ctrl+Esc left the sub-menu, not the program: the main menu read the last Esc.
  EXPECT_FALSE(entries_menu_open(at_key(8)));
  EXPECT_EQ(main_bar(at_key(8)), 1);
  // The main menu is exactly as it was before the sub-menu opened.
  EXPECT_EQ(at_key(8).cells, at_key(1).cells);
}

TEST_F(ShellTest, EscInTheEntriesMenuReturnsToTheMainMenu) {
  EXPECT_EQ(run({KEY_ENTER, KEY_ENTER, KEY_ESC, KEY_ESC}), 0);
  EXPECT_TRUE(entries_menu_open(at_key(2)));
  EXPECT_FALSE(entries_menu_open(at_key(3)));
  EXPECT_EQ(main_bar(at_key(3)), 1);
}

TEST_F(ShellTest, ReportsMenuWindowAndNavigation) {
  // f Enter opens the reports menu; the keys then move the bar.
  const int keys[] = {KEY_RIGHT, KEY_RIGHT, KEY_LEFT, 'f', KEY_DOWN, KEY_UP, 'l', KEY_DOWN,
                      KEY_LEFT, KEY_TAB, KEY_SHIFT_TAB, KEY_SHIFT_TAB, 'x', KEY_UP, 'b', KEY_DOWN};
  const int bars[] = {1, 2, 1, 2, 11, 13, 11, 12, 13, 13, 1, 13, 12, 13, 11, 3};
  con.type({KEY_ENTER, 'f', KEY_ENTER});
  for (int k : keys) con.type(k);
  EXPECT_EQ(run({KEY_CTRL_ESC, KEY_CTRL_ESC}), 0);
  for (std::size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(reports_bar(at_key(3 + i)), bars[i]) << "before key " << i;
  EXPECT_EQ(reports_bar(at_key(3 + std::size(keys))), 5);

  const CellScreen& r = at_key(3);
  ASSERT_TRUE(reports_menu_open(r));
  EXPECT_EQ(screen_text(r, 5, 9, 2), "╔═");
  EXPECT_EQ(screen_text(r, 5, 71, 2), "═╗");
  EXPECT_EQ(screen_text(r, 7, 9, 1), "╠");
  EXPECT_EQ(screen_text(r, 17, 9, 2), "╚═");
  EXPECT_EQ(screen_text(r, 17, 72, 1), "╝");
  EXPECT_EQ(attr(r, 17, 40), 0x20);  // the frame over the black on white area
  EXPECT_EQ(attr(r, 6, 28), 0x2e);
  EXPECT_EQ(attr(r, 6, 55), 0x2e);
  EXPECT_EQ(attr(r, 6, 56), 0x2f);
  EXPECT_EQ(screen_text(r, 6, 31, 21), "* * *  REPORTS  * * *");
  EXPECT_EQ(attr(r, 8, 11), 0x70);
  EXPECT_EQ(attr(r, 16, 70), 0x70);
  EXPECT_EQ(attr(r, 8, 71), 0x20);
  const char* items[] = {" A. Print Maint Due        ", " G. Equipment Listing      ",
                         " B. Display Maint Due      ", " H. Inventory by Location  ",
                         " C. Detailed Costs         ", " I. Inventory Values       ",
                         " D. Summary Costs          ", " J. Maint File Listing     ",
                         " E. Detailed Costs by Type ", " K. Description List       ",
                         " F. Summary Costs by Type  ", " L. Location Listing       ",
                         " X. Exit                  "};
  for (int n = 1; n <= 13; ++n)
    EXPECT_EQ(screen_text(r, report_item(n).row, report_item(n).col, n == 13 ? 26 : 27), items[n - 1]);
  // Ctrl+Esc returned to the main menu with F lit; the second one ended the program.
  EXPECT_EQ(main_bar(con.screens.back()), 6);
  EXPECT_FALSE(reports_menu_open(con.screens.back()));
}

TEST_F(ShellTest, ReportsMenuExitAndReentry) {
  EXPECT_EQ(run({KEY_ENTER, 'f', KEY_ENTER, 'x', KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_ESC}), 0);
  EXPECT_EQ(reports_bar(at_key(4)), 13);
  EXPECT_FALSE(reports_menu_open(at_key(5)));  // Down on X chose Exit
  EXPECT_EQ(main_bar(at_key(5)), 6);
  EXPECT_EQ(reports_bar(at_key(6)), 1);        // entered again: A lit
  EXPECT_FALSE(reports_menu_open(at_key(7)));
}

TEST_F(ShellTest, TableCalledFromTheMainMenuReturnsToItsItem) {
  // c Enter opens the schedules table; Ctrl+Esc leaves it; the bar is back on C.
  EXPECT_EQ(run({KEY_ENTER, 'c', KEY_ENTER, KEY_CTRL_ESC, KEY_ESC}), 0);
  EXPECT_EQ(main_bar(at_key(2)), 3);
  EXPECT_NE(at_key(3).cells, at_key(2).cells);  // something else was on screen
  EXPECT_EQ(main_bar(at_key(4)), 3);
  EXPECT_EQ(at_key(4).cells, at_key(2).cells);
}

TEST_F(ShellTest, MissingKeyFileIsRebuiltOnTheStatusLine) {
  ASSERT_EQ(run({KEY_ENTER, KEY_ESC}), 0);
  next_run();
  std::filesystem::remove(dir_ / "PLXAINT.K02");
  auto before = std::filesystem::last_write_time(dir_ / "TRANS.K01");
  EXPECT_EQ(run({KEY_ENTER, KEY_ESC}), 0);
  EXPECT_TRUE(exists("PLXAINT.K02"));
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "TRANS.K01"), before);
  bool rebuilt_line = false;
  for (const auto& s : con.status) {
    if (s.text.find("REBUILDING KEY FILES FOR PLXAINT") != std::string::npos) {
      rebuilt_line = true;
      EXPECT_EQ(s.attr, 0x70);
      EXPECT_EQ(s.text.find("REBUILDING"), 24u);
    }
    EXPECT_EQ(s.text.find("REBUILDING KEY FILES FOR PLXAST"), std::string::npos);
  }
  EXPECT_TRUE(rebuilt_line);
}

TEST_F(ShellTest, UnusableDataFileStopsInTheBoxUntilEsc) {
  { std::ofstream bad(dir_ / "TRANS.DAT", std::ios::binary); bad << "this is not a data file"; }
  // Enter shows the box again (twice); Esc ends the program with exit code 0.
  EXPECT_EQ(run({KEY_ENTER, KEY_ENTER, KEY_ESC}), 0);
  ASSERT_EQ(con.screens.size(), 3u);
  for (const CellScreen& s : con.screens) {
    std::string row = screen_text(s, 13, 16, 50);
    EXPECT_NE(row.find("'TRANS: INVALID DATA FILE'"), std::string::npos) << row;
  }
  // Opened in order: the first two exist, the last two were never reached.
  EXPECT_TRUE(exists("PLXAST.DAT"));
  EXPECT_TRUE(exists("PLXAINT.DAT"));
  EXPECT_FALSE(exists("DESCFIL.DAT"));
  EXPECT_FALSE(exists("LOCATES.DAT"));
}

}  // namespace
}  // namespace talloway::testing

namespace talloway::testing {
namespace {

TEST_F(ShellTest, ReportsMenuItemReturnsToItsItem) {
  // b Enter: the due-date prompt of "B. Display Maint Due"; Ctrl+Esc leaves it.
  EXPECT_EQ(run({KEY_ENTER, 'f', KEY_ENTER, 'b', KEY_ENTER, KEY_CTRL_ESC, KEY_CTRL_ESC, KEY_ESC}), 0);
  EXPECT_EQ(reports_bar(at_key(4)), 3);
  EXPECT_NE(at_key(5).cells, at_key(4).cells);
  EXPECT_EQ(at_key(6).cells, at_key(4).cells);  // the menu as it was, bar on B
  EXPECT_FALSE(reports_menu_open(at_key(7)));
}

}  // namespace
}  // namespace talloway::testing
