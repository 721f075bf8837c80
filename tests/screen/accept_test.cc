// The accept cycle: fields without picture, moves back and visited marks, alerted
// keys, completion passes, and the menu field's keys.
#include <array>

#include "base/text.h"
#include "screen_fixture.h"

namespace talloway::testing {
namespace {

Str<32> g_choice;

// Two guard fields without picture and a menu of four items in two columns:
//   row 3: " Alpha"   " Beta"
//   row 5: " Gamma"
//   row 7: " Delta"   (right column)
constexpr auto kMenuItems = std::to_array<Item>({
    {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
    {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
    {.kind = ItemKind::Menu, .row = 1, .col = 2, .var = {VarRef::Text, g_choice.bytes.data(), 32}, .flags = M_WRAP},
    {.kind = ItemKind::MenuItem, .row = 3, .col = 2, .cols = 8, .attr = 0x70, .text = " Alpha"},
    {.kind = ItemKind::MenuItem, .row = 3, .col = 12, .cols = 8, .attr = 0x70, .text = " Beta"},
    {.kind = ItemKind::MenuItem, .row = 5, .col = 2, .cols = 8, .attr = 0x70, .text = " Gamma"},
    {.kind = ItemKind::MenuItem, .row = 7, .col = 12, .cols = 8, .attr = 0x70, .text = " Delta"},
});
constexpr ScreenDef kMenuDef{8, 22, 0x50, 0, kMenuItems};

class MenuTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    g_choice.clear();
  }
  // Runs accept until the menu (field 3) completes, as the menu procedures do.
  int run_menu() {
    for (;;) {
      accept();
      if (completed_field() == 3) return chosen_item();
      if (completed_field() == 1 && key_code() == KEY_ESC) return -1;
      if (completed_field() == 2) select(key_code() == KEY_ESC ? 1 : 3);
    }
  }
};

TEST_F(MenuTest, GuardFieldsCompleteAtOnceAndOnlyTheMenuWaits) {
  Window w(kMenuDef);
  con.type(KEY_ENTER);
  accept();
  EXPECT_EQ(completed_field(), 1);
  EXPECT_EQ(key_code(), 0);
  accept();
  EXPECT_EQ(completed_field(), 2);
  EXPECT_EQ(con.keys_left(), 1u);
  accept();
  EXPECT_EQ(completed_field(), 3);
  EXPECT_EQ(chosen_item(), 1);
  EXPECT_EQ(g_choice.trimmed(), " Alpha");
}

TEST_F(MenuTest, EscBacksOutOverTheGuardFieldsToFieldOne) {
  Window w(kMenuDef);
  con.type(KEY_ESC);
  accept();
  accept();
  accept();
  EXPECT_EQ(completed_field(), 1);
  EXPECT_EQ(key_code(), KEY_ESC);
  EXPECT_EQ(chosen_item(), 0);
  EXPECT_TRUE(con.beeps().empty());  // back from field 3 to field 1: no beep
}

struct MenuKeyCase {
  std::vector<int> keys;
  int chosen;       // -1: left through field 1
  int beeps;
};

TEST_F(MenuTest, KeysOfTheMenuTable) {
  const MenuKeyCase cases[] = {
      {{KEY_ENTER}, 1, 0},
      {{KEY_RIGHT, KEY_ENTER}, 2, 0},
      {{KEY_LEFT, KEY_ENTER}, 2, 0},             // none on the left: the farthest on the right
      {{KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, 1, 0}, // none on the right: the farthest on the left
      {{KEY_DOWN, KEY_ENTER}, 3, 0},
      {{KEY_RIGHT, KEY_DOWN, KEY_ENTER}, 4, 0},  // Beta to Delta: the nearest overlapping below
      {{KEY_DOWN, KEY_DOWN}, 3, 0},              // none below Gamma: a wrapping menu chooses it
      {{KEY_END, KEY_UP, KEY_ENTER}, 2, 0},
      {{KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_ENTER}, 1, 0},  // Tab wraps
      {{KEY_SHIFT_TAB, KEY_ENTER}, 4, 0},
      {{KEY_HOME, KEY_ENTER}, 1, 0},
      {{'d', KEY_ENTER}, 4, 0},                  // letter search skips leading blanks
      {{'x', KEY_ENTER}, 1, 1},                  // no item: beep, the bar stays
      {{KEY_F1, KEY_ENTER}, 1, 1},
      {{KEY_UP, KEY_ENTER}, 1, 0},               // back over the guards to the menu again
      {{KEY_ESC}, -1, 0},
  };
  for (const auto& c : cases) {
    reset_screen();
    con = SessionConsole();
    g_choice.clear();
    for (int k : c.keys) con.type(k);
    Window w(kMenuDef);
    int got = run_menu();
    std::string label;
    for (int k : c.keys) label += std::to_string(k) + " ";
    EXPECT_EQ(got, c.chosen) << label;
    EXPECT_EQ(static_cast<int>(con.beeps().size()), c.beeps) << label;
    EXPECT_EQ(con.keys_left(), 0u) << label;
  }
}

TEST_F(MenuTest, BarComesBackToTheItemLastChosenAndIsRestoredAfterAChild) {
  Window w(kMenuDef);
  con.type({'g', KEY_ENTER});
  EXPECT_EQ(run_menu(), 3);
  // The bar stays on the chosen item while a called procedure runs and comes back.
  const int row = w.top() + 4, col = w.left() + 1;
  EXPECT_EQ(attr(row, col), 0x07);
  const CellScreen before = the_screen();
  {
    Window child(kMenuDef);
    EXPECT_EQ(child.top(), row + 1);
  }
  EXPECT_EQ(the_screen().cells, before.cells);
  select(1);
  con.type(KEY_ENTER);
  EXPECT_EQ(run_menu(), 3);
}

TEST_F(MenuTest, AlertedKeyEndsAcceptWithoutAChoice) {
  Window w(kMenuDef);
  alert_key(KEY_CTRL_ESC);
  con.type({KEY_DOWN, KEY_CTRL_ESC});
  accept();
  accept();
  accept();
  EXPECT_EQ(completed_field(), 3);
  EXPECT_EQ(key_code(), KEY_CTRL_ESC);
  EXPECT_EQ(chosen_item(), 0);
}

TEST_F(MenuTest, CompletionPassChoosesTheHighlightedItemWithoutWaiting) {
  Window w(kMenuDef);
  g_choice = " Gamma";
  start_completion_pass();
  accept();
  accept();
  accept();
  EXPECT_EQ(completed_field(), 3);
  EXPECT_EQ(chosen_item(), 3);
  EXPECT_EQ(key_code(), 0);
}

TEST_F(MenuTest, CtrlEnterChoosesTheItemUnderTheBar) {
  Window w(kMenuDef);
  alert_key(KEY_CTRL_ENTER);
  con.type({'g', KEY_CTRL_ENTER});
  accept();
  accept();
  accept();
  ASSERT_EQ(key_code(), KEY_CTRL_ENTER);
  EXPECT_EQ(chosen_item(), 0);
  update();
  select(completed_field());
  start_completion_pass();
  accept();
  EXPECT_EQ(completed_field(), 3);
  EXPECT_EQ(chosen_item(), 3);
  EXPECT_EQ(g_choice.trimmed(), " Gamma");
}

}  // namespace
}  // namespace talloway::testing
