// Each table reached from the menus in the real program, running in a terminal
// emulator (tmux): after the same keys, the terminal shows the same characters and
// the cursor in the same place as the in-process session's screen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "screen/cp437.h"
#include "shell/program.h"
#include "session.h"
#include "support/tmux_session.h"

namespace talloway::browse_test {
namespace {

// A key as the in-process script gives it and as tmux send-keys names it.
struct Key2 {
  int code;
  std::string tmux;
};

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The screen as tmux's capture-pane shows it: rows in UTF-8, trailing blanks cut.
std::vector<std::string> as_pane(const CellScreen& s) {
  std::vector<std::string> out;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string row;
    for (int c = 1; c <= kScreenCols; ++c) row.push_back(static_cast<char>(s.at(r, c).ch));
    out.push_back(rstrip(cp437_to_utf8(row)));
  }
  return out;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

class Tmux : public Session {
 protected:
  // The screen and cursor the in-process program shows once it waits after keys.
  CellScreen in_process(const std::vector<Key2>& keys) {
    close_all_files();
    reset_shared_variables();
    clear_all_buffers();
    the_screen() = CellScreen{};
    set_current_position(1, 1, 80);
    con.screens.clear();
    for (const Key2& k : keys) con.type(k.code);
    try {
      run_plx();
      ADD_FAILURE() << "the program ended before its script";
    } catch (const ScriptExhausted&) {
    }
    close_all_files();
    EXPECT_EQ(con.screens.size(), keys.size() + 1);
    return con.screens.back();
  }

  // Starts the program in tmux on the data directory, sends the keys, and waits until
  // the pane shows `want` (or a few seconds pass); returns the last capture.
  std::vector<std::string> in_tmux(tmux::TmuxSession& t, const std::vector<Key2>& keys,
                                   const std::vector<std::string>& want) {
    t.start("TALLOWAY_TODAY=1990-03-01 " + tmux::shell_quote(TALLOWAY_BINARY), data_directory());
    // The first key once the title screen is up, each later one a moment after the
    // one before it.
    EXPECT_TRUE(t.wait_for("Press ENTER to continue")) << t.plain();
    for (const Key2& k : keys) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      t.keys(k.tmux);
    }
    std::vector<std::string> pane;
    tmux::eventually([&] { return (pane = t.rows()) == want; });
    return pane;
  }

  void same_screen(const std::vector<Key2>& keys, const char* must_show) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed (scripts/setup.sh)";
    CellScreen expect = in_process(keys);
    std::vector<std::string> want = as_pane(expect);
    ASSERT_NE(joined(want).find(must_show), std::string::npos) << joined(want);
    tmux::TmuxSession t;
    std::vector<std::string> pane = in_tmux(t, keys, want);
    EXPECT_EQ(joined(pane), joined(want));
    std::string cursor = t.cursor();
    char expect_cursor[32];
    std::snprintf(expect_cursor, sizeof expect_cursor, "%d %d %d", expect.cursor_visible ? 1 : 0,
                  expect.cursor_row - 1, expect.cursor_col - 1);
    if (expect.cursor_visible) {
      EXPECT_EQ(cursor, expect_cursor);
    } else {
      EXPECT_EQ(cursor.substr(0, 1), "0") << cursor;
    }
  }
};

const Key2 kEnter{KEY_ENTER, "Enter"};
const Key2 kDown{KEY_DOWN, "Down"};
const Key2 kPgDn{KEY_PGDN, "NPage"};
Key2 ch(char c) { return {static_cast<unsigned char>(c), std::string(1, c)}; }

TEST_F(Tmux, EquipmentTable) {
  for (int i = 1; i <= 40; ++i) {
    char no[16];
    std::snprintf(no, sizeof no, "E%02d", i);
    add_equipment(no, std::string("NAME ") + no, "SN", " 1/15/89", 10.0 * i);
  }
  same_screen({kEnter, ch('B'), kEnter, kPgDn, kDown, kDown, ch('E'), ch('3')}, "E30");
}

TEST_F(Tmux, MaintenanceTable) {
  for (int i = 1; i <= 25; ++i) {
    char no[16];
    std::snprintf(no, sizeof no, "M%02d", i);
    add_schedule(no, "001", "OIL CHANGE", day(1990, 3, i), 30, day(1990, 2, i - 0));
  }
  same_screen({kEnter, ch('C'), kEnter, kDown, kDown, kDown, kPgDn}, "M25");
}

TEST_F(Tmux, DescriptionsTable) {
  for (int i = 100; i <= 130; ++i) add_description(std::to_string(i), "DESC " + std::to_string(i));
  same_screen({kEnter, ch('D'), kEnter, ch('1'), ch('2')}, "DESC 120");
}

TEST_F(Tmux, LocationsTable) {
  for (int i = 1; i <= 30; ++i) add_location("BAY " + std::to_string(i));
  same_screen({kEnter, ch('E'), kEnter, kDown, kPgDn}, "BAY 9");
}

TEST_F(Tmux, EntriesTable) {
  for (int i = 1; i <= 25; ++i) add_entry("X01", "001", "REF " + std::to_string(i));
  same_screen({kEnter, ch('A'), kEnter, ch('A'), kEnter, kDown, kPgDn}, "REF 25");
}

TEST_F(Tmux, MaintenanceDueTable) {
  for (int i = 1; i <= 28; ++i) {
    char no[16];
    std::snprintf(no, sizeof no, "B%02d", i);
    add_schedule(no, "001", "SERVICE", day(1990, 2, i) + (i % 3 == 0 ? 30 : 0));  // every third not due
  }
  same_screen({kEnter, ch('F'), kEnter, ch('B'), kEnter, kEnter, kDown, kPgDn}, "B28");
}

}  // namespace
}  // namespace talloway::browse_test
