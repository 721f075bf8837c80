// "D. Process Entries" in a real terminal (tmux): the blinking window with the count
// of entries kept, a key to go on, and afterwards the schedule's new dates in the
// files and in the due list.
#include <sys/wait.h>

#include "process_fixture.h"
#include "shell/tmux_session.h"

namespace talloway::testing {
namespace {

TEST(ProcentryTerminal, ProcessingFromTheEntriesMenuShowsTheWindowAndPosts) {
  install_throwing_fatal_handler();
  auto dir = std::filesystem::temp_directory_path() /
             ("talloway_procentry_tmux_" + std::to_string(::getpid()));
  open_fresh_files(dir);
  add_schedule({"PUMP01", "010", 90, chrono_day(2023, 12, 1), chrono_day(2024, 2, 29), 40.0, 200.0});
  add_entry("PUMP01", "010", chrono_day(2024, 2, 20), 30.00, "WO-1");
  add_entry("PUMP01", "010", chrono_day(2024, 3, 1), 45.00, "WO-2");
  add_entry("GONE", "001", chrono_day(2024, 3, 1), 9.00, "WO-3");
  close_all_files();

  TmuxSession tmux;
  tmux.start("TALLOWAY_TODAY=2024-03-05 " + std::string(TALLOWAY_BINARY), dir);
  ASSERT_TRUE(tmux.wait_for("Press ENTER to continue...")) << tmux.plain();
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for("MAIN MENU")) << tmux.plain();
  tmux.keys("a");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for("Process Entries")) << tmux.plain();
  tmux.keys("d");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for("1 ENTRY KEPT: NO SCHEDULE")) << tmux.plain();
  auto cells = tmux.cells();
  int row = 0, col = 0;
  for (int r = 1; r <= 25 && !row; ++r) {
    std::string line = pane_text(cells, r, 1, 80);
    if (auto at = line.find("PROCESSING ENTRIES"); at != std::string::npos) {
      row = r;
      // Columns count characters, and the frame's characters take 3 bytes each.
      col = 1 + static_cast<int>(pane_text(cells, r, 1, 80).substr(0, at).size());
    }
  }
  ASSERT_GT(row, 0) << tmux.plain();
  std::string title_row = tmux.plain();
  EXPECT_NE(title_row.find("║         PROCESSING ENTRIES         ║"), std::string::npos) << title_row;
  EXPECT_NE(title_row.find("PRESS ANY KEY"), std::string::npos);
  // The window's text blinks (attribute 0xcf: blink, bright white on red).
  int title_col = 0;
  for (int c = 1; c <= 80; ++c)
    if (pane_text(cells, row, c, 1) == "P") { title_col = c; break; }
  ASSERT_GT(title_col, 0);
  EXPECT_EQ(pane_attr(cells, row, title_col), 0xcf);
  EXPECT_EQ(pane_attr(cells, row - 2, title_col), 0x4f) << "the frame, white on red, not blinking";
  (void)col;

  tmux.keys("x");
  ASSERT_TRUE(tmux.wait_gone("PROCESSING ENTRIES")) << tmux.plain();
  EXPECT_TRUE(tmux.wait_for("Process Entries")) << "back on the entries menu";
  tmux.keys("F10");  // leave the entries menu
  ASSERT_TRUE(tmux.wait_gone("Process Entries")) << tmux.plain();
  tmux.keys("F10");  // leave the program
  ASSERT_TRUE(tmux.wait_gone("MAIN MENU")) << tmux.plain();

  reopen_files(dir);
  ASSERT_TRUE(read_schedule("PUMP01", "010"));
  EXPECT_EQ(MNT.LAST, chrono_day(2024, 3, 1));
  EXPECT_EQ(MNT.NEXT, chrono_day(2024, 5, 30));
  EXPECT_EQ(MNT.LASCOST, 45.0);
  EXPECT_EQ(MNT.COSTODAT, 275.0);
  EXPECT_EQ(entries_left(), std::vector<std::string>{"WO-3"});
  close_all_files();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talloway::testing
