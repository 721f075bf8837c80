// The screens without colour (NO_COLOR, --no-color) and on terminals that cannot
// show them as they are (TERM=dumb, a locale that is not UTF-8), in tmux. The
// pane's cells are read with their video attributes from capture-pane -e: no colour
// is sent, and every highlight (the title's field, the menu bar, a table's bar, the
// form's field being edited, the stop box) is in another style than what is around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;
using tmux::shell_quote;
using tmux::TmuxSession;

// One cell of the pane and the style it was printed in. ch holds a whole UTF-8 sequence, so a cell
// can be several bytes long.
struct Styled {
  std::string ch = " ";
  bool bold = false, underline = false, blink = false, reverse = false;
  // Leaves ch out, so two different letters in one style are equal and a highlighted blank differs
  // from a plain one.
  bool same_style(const Styled& o) const {
    return bold == o.bold && underline == o.underline && blink == o.blink && reverse == o.reverse;
  }
};

struct Pane {
  std::vector<std::vector<Styled>> rows;
  bool coloured = false;  // a colour other than the terminal's default was set
  // 1-based, as the screens count.
  const Styled& at(int row, int col) const { return rows.at(row - 1).at(col - 1); }
  // Reads through at(), so a run that passes column 80 throws std::out_of_range instead of giving
  // a short string.
  std::string text(int row, int col, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += at(row, col + i).ch;
    return s;
  }
};

// Walks the raw bytes once: a newline opens a row, an escape sequence changes the pen or is
// skipped, and other bytes become cells that copy the pen. The pen is not reset at a newline, so a
// style lasts until a later sequence changes it.
Pane capture(TmuxSession& t) {
  std::string raw = t.tmux("capture-pane -p -e");
  Pane pane;
  pane.rows.emplace_back();
  Styled pen;
  for (std::size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\n') {
      pane.rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      // The letter ends the sequence and the parameters stand before it: ESC [ 1 ; 7 m gives "1;7"
      // and 'm'. Only 'm' sets styles.
      std::size_t end = raw.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      std::string params = raw.substr(i + 2, end - i - 2);
      if (raw[end] == 'm') {
        std::vector<int> ps;
        std::size_t at = 0;
        // The loop runs at least once and an empty parameter counts as 0, so a bare ESC [ m yields
        // {0} and resets the pen.
        do {
          std::size_t semi = params.find_first_of(";:", at);
          std::string p = params.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
          ps.push_back(p.empty() ? 0 : std::stoi(p));
          at = semi == std::string::npos ? std::string::npos : semi + 1;
        } while (at != std::string::npos);
        // Codes apply in order: 0;1;7 clears the pen, then sets bold and reverse. After 38 or 48
        // the rest are arguments of the colour, so k jumps to the end; otherwise the 5 in 38;5;1
        // would be taken for blink. 39 and 49, the default colours, do not count as colour.
        for (std::size_t k = 0; k < ps.size(); ++k) {
          int p = ps[k];
          if (p == 0) pen = Styled{};
          else if (p == 1) pen.bold = true;
          else if (p == 4) pen.underline = true;
          else if (p == 5) pen.blink = true;
          else if (p == 7) pen.reverse = true;
          else if (p == 22) pen.bold = false;
          else if (p == 24) pen.underline = false;
          else if (p == 25) pen.blink = false;
          else if (p == 27) pen.reverse = false;
          else if (p == 38 || p == 48) pane.coloured = true, k = ps.size();
          else if ((p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 107)) pane.coloured = true;
        }
      }
      i = end + 1;
    } else {
      // The lead byte gives the length of the sequence: "═" starts with 0xE2, so its three bytes
      // make one cell.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      Styled cell = pen;
      cell.ch = raw.substr(i, len);
      pane.rows.back().push_back(cell);
      i += len;
    }
  }
  // Captured lines can be shorter than the screen; padding them with plain blanks lets at() reach
  // column 80 in each row.
  for (auto& row : pane.rows) row.resize(80, Styled{});
  return pane;
}

class MonoTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/talloway_mono_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The sleep keeps the pane open after the program ends, so that its last output can still be
  // read.
  std::string program(const std::string& env, const std::string& args = "") const {
    return "env " + env + " TALLOWAY_TODAY=2024-03-05 " + std::string(TALLOWAY_BINARY) + " " + args +
           "; sleep 60";
  }
  fs::path dir_;
};

TEST_F(MonoTmuxTest, WithoutColourEveryHighlightStaysVisible) {
  {
    // The inner block closes the stream, which flushes the file before the import reads it. Two
    // locations are needed: the bar on one is later compared with the other.
    std::ofstream csv(dir_ / "LOCATES.csv");
    csv << "LOCATE\r\n\"Annex\"\r\n\"Main\"\r\n";
  }
  ASSERT_EQ(std::system(("cd " + shell_quote(dir_.string()) + " && " + TALLOWAY_BINARY +
                         " import --create . >/dev/null")
                            .c_str()),
            0);
  for (const auto& [env, args] : {std::pair{"NO_COLOR=1", ""}, std::pair{"NO_COLOR=", "--no-color"}}) {
    SCOPED_TRACE(std::string(env) + " " + args);
    TmuxSession t;
    t.start(program(env, args), dir_);
    ASSERT_TRUE(t.wait_for("Press ENTER to continue..."));
    Pane title = capture(t);
    EXPECT_FALSE(title.coloured);
    // The title's field being edited, where the cursor is, against the window beside it.
    std::string cursor = t.cursor();  // "1 row col", 0-based
    int crow = 0, ccol = 0;
    // The literal 1 must match, or fewer than two numbers are read and the test stops. The counts
    // are 0-based and at() is 1-based: for "1 21 53" the field's cell is (22, 54), compared with
    // (22, 50) to its left.
    ASSERT_EQ(std::sscanf(cursor.c_str(), "1 %d %d", &crow, &ccol), 2) << cursor;
    EXPECT_FALSE(title.at(crow + 1, ccol + 1).same_style(title.at(crow + 1, ccol - 3)))
        << title.text(crow + 1, ccol - 3, 6);

    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("MAIN MENU"));
    Pane menu = capture(t);
    EXPECT_FALSE(menu.coloured);
    EXPECT_EQ(menu.text(8, 26, 29), " A. Maintenance Transactions ");
    EXPECT_FALSE(menu.at(8, 27).same_style(menu.at(10, 27))) << "the bar on A, not on B";
    // B and C are both without the bar; their equal style shows that the difference between A and
    // B comes from the bar and not from the row.
    EXPECT_TRUE(menu.at(10, 27).same_style(menu.at(12, 27)));
    ASSERT_EQ(menu.text(3, 35, 12), "  TALLOWAY  ");
    EXPECT_FALSE(menu.at(3, 37).same_style(menu.at(3, 20))) << "the title area";

    // A table's bar: the locations.
    t.keys("e Enter");
    ASSERT_TRUE(t.wait_for("Annex"));
    Pane table = capture(t);
    EXPECT_FALSE(table.coloured);
    int annex_row = 0;
    for (int r = 1; r <= 25; ++r)
      if (table.text(r, 1, 80).find("Annex") != std::string::npos) annex_row = r;
    ASSERT_GT(annex_row, 0);
    int col = static_cast<int>(table.text(annex_row, 1, 80).find("Annex")) + 1;
    EXPECT_FALSE(table.at(annex_row, col).same_style(table.at(annex_row + 1, col)))
        << "the bar on Annex, not on Main";

    // The form's field being edited, against the form's window.
    t.keys("IC");
    ASSERT_TRUE(t.wait_for("Description:"));
    // The label can appear before the cursor does, so this polls until the cursor's report starts
    // with 1, as the sscanf below requires.
    ASSERT_TRUE(tmux::eventually([&] { return t.cursor().rfind("1 ", 0) == 0; })) << t.cursor();
    Pane form = capture(t);
    EXPECT_FALSE(form.coloured);
    ASSERT_EQ(std::sscanf(t.cursor().c_str(), "1 %d %d", &crow, &ccol), 2);
    EXPECT_FALSE(form.at(crow + 1, ccol + 1).same_style(form.at(crow + 1, ccol - 1)))
        << form.text(crow + 1, ccol - 1, 4);
    // Each Escape is sent only after the last one has taken effect; the form closes first, then
    // the table.
    t.keys("Escape");
    ASSERT_TRUE(t.wait_gone("Description:"));
    t.keys("Escape");
    ASSERT_TRUE(t.wait_gone("Annex"));

    // The stop box over the main menu.
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("Ctrl-Break"));
    Pane stop = capture(t);
    EXPECT_FALSE(stop.coloured);
    int box_row = 0;
    for (int r = 1; r <= 25; ++r)
      if (stop.text(r, 1, 80).find("Ctrl-Break") != std::string::npos) box_row = r;
    ASSERT_GT(box_row, 0);
    int box_col = static_cast<int>(stop.text(box_row, 1, 80).find("Ctrl-Break")) + 1;
    // The box hides the cells beneath it, so the comparison uses the menu captured earlier in this
    // session.
    EXPECT_FALSE(stop.at(box_row, box_col).same_style(menu.at(box_row, box_col)))
        << "the box is not drawn like the menu it covers";
    t.keys("Escape");
  }
}

TEST_F(MonoTmuxTest, ALocaleThatIsNotUtf8GetsAsciiFrames) {
  TmuxSession t;
  t.start(program("LANG=C"), dir_);
  ASSERT_TRUE(t.wait_for("Press ENTER to continue..."));
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("MAIN MENU"));
  auto rows = t.rows();
  // Index 5 is screen row 6 and offset 17 is column 18, the menu's left edge. Byte offsets serve
  // as columns because the rows must be pure ASCII, which the loop below checks.
  EXPECT_EQ(rows[5].substr(17, 4), "+===") << rows[5];
  EXPECT_EQ(rows[6].substr(17, 1), "|") << rows[6];
  // Without the cast, a signed char such as 0xE2 would be negative and pass as less than 0x80.
  for (const std::string& row : rows)
    for (char c : row) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << row;
}

}  // namespace
}  // namespace talloway::testing
