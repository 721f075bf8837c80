// The browse list field: the bar over filled rows, its keys, empty rows passed
// over, the index variable, and moving back through the previous-field link.
#include <array>
#include <vector>

#include "screen_fixture.h"

namespace talloway::testing {
namespace {

std::uint8_t g_row;

// Two guards, then a list of 5 rows of bar width 6 at window row 2, linked back to
// field 2; the table area is black on light grey.
constexpr auto kListItems = std::to_array<Item>({
    {.kind = ItemKind::ColourArea, .row = 2, .col = 2, .rows = 5, .cols = 6, .attr = 0x70},
    {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
    {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
    {.kind = ItemKind::List, .row = 2, .col = 2, .rows = 5, .cols = 6, .var = {VarRef::Byte, &g_row, 1}, .prev = 2},
});
constexpr ScreenDef kListDef{7, 8, 0x2f, 0, kListItems};

class ListTest : public ScreenTest {
 protected:
  // Fills the rows whose mark is 'x' with a text.
  void fill(const Window& w, std::string_view marks) {
    for (std::size_t i = 0; i < marks.size(); ++i)
      if (marks[i] == 'x') show(w.top() + 1 + static_cast<int>(i), w.left() + 1, "row" + std::to_string(i + 1));
  }
};

struct ListCase {
  const char* rows;
  int start;
  std::vector<int> keys;
  int field;   // completed field
  int row;     // current row afterwards
  int key;     // key code afterwards
};

TEST_F(ListTest, KeysOverFilledAndEmptyRows) {
  const ListCase cases[] = {
      {"xxxxx", 1, {KEY_DOWN, KEY_DOWN, KEY_ENTER}, 3, 3, KEY_ENTER},
      {"xxxxx", 5, {KEY_DOWN}, 3, 5, KEY_DOWN},            // Down on row N completes
      {"xxxxx", 1, {KEY_UP}, 3, 1, KEY_UP},                // Up on row 1 completes
      {"xxxxx", 3, {KEY_TAB, KEY_RIGHT, KEY_RIGHT}, 3, 5, KEY_RIGHT},
      {"xxxxx", 0, {KEY_END, KEY_PGDN}, 3, 5, KEY_PGDN},   // 0 counts as row 1
      {"xx...", 1, {KEY_END, KEY_INS}, 3, 2, KEY_INS},     // End: the lowest filled row
      {"xx...", 2, {KEY_DOWN}, 3, 5, KEY_DOWN},            // over empty rows to the edge
      {"x..x.", 1, {KEY_DOWN, KEY_HOME, 'a'}, 3, 1, 'a'},
      {"..xx.", 1, {KEY_HOME, KEY_ENTER}, 3, 3, KEY_ENTER},  // starts on the first filled row
      {"xxxxx", 2, {KEY_F1, KEY_DEL}, 3, 2, KEY_DEL},      // F1 beeps
      {".....", 4, {}, 3, 4, 0},                           // all empty: completes at once
      {"xxxxx", 3, {KEY_ESC}, 1, 3, KEY_ESC},              // back to field 2, then field 1
      {"xxxxx", 1, {KEY_SHIFT_TAB, KEY_ENTER}, 3, 1, KEY_ENTER},  // back to field 2 and on
      {".xxxx", 3, {KEY_LEFT, KEY_LEFT, KEY_ENTER}, 3, 3, KEY_ENTER},  // back keeps the row
  };
  for (const auto& c : cases) {
    reset_screen();
    con = SessionConsole();
    g_row = static_cast<std::uint8_t>(c.start);
    Window w(kListDef);
    fill(w, c.rows);
    std::string label = std::string(c.rows) + " from " + std::to_string(c.start) + ":";
    for (int k : c.keys) label += " " + std::to_string(k);
    for (int k : c.keys) con.type(k);
    int field = 0;
    for (int turns = 0; turns < 10 && !field; ++turns) {
      try {
        accept();
      } catch (const ScriptExhausted&) {
        ADD_FAILURE() << label << ": wants more keys";
        break;
      }
      // as the browse tables' loop does with their guards
      if (completed_field() == 1) {
        if (key_code() == KEY_ESC) field = 1;
      } else if (completed_field() == 2) {
        select(key_code() == KEY_ESC ? 1 : 3);
      } else {
        field = completed_field();
      }
    }
    EXPECT_EQ(field, c.field) << label;
    EXPECT_EQ(g_row, c.row) << label;
    EXPECT_EQ(key_code(), c.key) << label;
    EXPECT_EQ(con.keys_left(), 0u) << label;
  }
}

TEST_F(ListTest, BarSwapsOnlyTheColoursAndSetsThePosition) {
  g_row = 2;
  Window w(kListDef);
  fill(w, "xxxxx");
  select(3);
  con.type(KEY_ENTER);
  accept();
  const int r = w.top() + 2, c = w.left() + 1;
  const CellScreen& waiting = con.last_presented();  // as shown while the list waited
  EXPECT_EQ(waiting.at(r, c).ch, 'r');
  for (int i = 0; i < 6; ++i) EXPECT_EQ(waiting.at(r, c + i).attr, 0x07);
  EXPECT_EQ(waiting.at(r - 1, c).attr, 0x70);
  EXPECT_EQ(current_position().row, r);
  EXPECT_EQ(current_position().col, c);
  EXPECT_EQ(current_position().width, 6);
  EXPECT_EQ(attr(r, c), 0x70);  // the row gets its colours back when the key arrives
  EXPECT_EQ(text_at(r, c, 4), "row2");
  EXPECT_EQ(field_position(3).row, w.top() + 1);
  EXPECT_EQ(field_height(3), 1);
}

}  // namespace
}  // namespace talloway::testing
