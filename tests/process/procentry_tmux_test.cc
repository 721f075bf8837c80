// "D. Process Entries" in a real terminal (tmux): the blinking window with the count
// of entries kept, a key to go on, and afterwards the schedule's new dates in the
// files and in the due list.
#include <sys/wait.h>

#include "process_fixture.h"
#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

using tmux::pane_attr;
using tmux::pane_text;
using tmux::TmuxSession;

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
  for (int r = 1; r <= 25 && !row; ++r)
    for (int c = 1; c <= 63; ++c)
      if (pane_text(cells, r, c, 18) == "PROCESSING ENTRIES") { row = r; col = c; break; }
  ASSERT_GT(row, 0) << tmux.plain();
  // The window: 38 wide, the title on its row 3 at column 11, the notice on rows 2
  // and 4; its inside blinks (0xcf: blink, bright white on red), its frame does not.
  EXPECT_EQ(pane_text(cells, row, col - 10, 38), "║         PROCESSING ENTRIES         ║");
  EXPECT_EQ(pane_text(cells, row - 1, col - 10, 38), "║      1 ENTRY KEPT: NO SCHEDULE     ║");
  EXPECT_EQ(pane_text(cells, row + 1, col - 10, 38), "║            PRESS ANY KEY           ║");
  EXPECT_EQ(pane_text(cells, row - 2, col - 10, 2), "╔═");
  EXPECT_EQ(pane_attr(cells, row, col), 0xcf);
  EXPECT_EQ(pane_attr(cells, row - 1, col - 5), 0xcf);
  EXPECT_EQ(pane_attr(cells, row - 2, col), 0x4f);
  EXPECT_EQ(pane_attr(cells, row, col - 10), 0x4f);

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
