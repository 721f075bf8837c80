// Each table reached from the menus in the real program, running in a terminal
// emulator (tmux): after the same keys, the terminal shows the same characters and
// the cursor in the same place as the in-process session's screen.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "screen/cp437.h"
#include "shell/program.h"
#include "session.h"

namespace talloway::browse_test {
namespace {

// A key as the in-process script gives it and as tmux send-keys names it.
struct Key2 {
  int code;
  std::string tmux;
};

std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// The screen as tmux's capture-pane prints it: rows in UTF-8, trailing blanks cut.
std::string as_pane(const CellScreen& s) {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string row;
    for (int c = 1; c <= kScreenCols; ++c) row.push_back(static_cast<char>(s.at(r, c).ch));
    out += rstrip(cp437_to_utf8(row)) + "\n";
  }
  return out;
}

class Tmux : public Session {
 protected:
  void TearDown() override {
    if (!socket_.empty()) shell_out("tmux -L " + socket_ + " kill-server 2>/dev/null");
    Session::TearDown();
  }

  // The screen and cursor the in-process program shows once it waits after keys.
  CellScreen in_process(const std::vector<Key2>& keys) {
    close_all_files();
    reset_shared_variables();
    clear_all_buffers();
    the_screen() = CellScreen{};
    set_current_position(1, 1, 80);
    con.shots.clear();
    for (const Key2& k : keys) con.type(k.code);
    try {
      run_plx();
      ADD_FAILURE() << "the program ended before its script";
    } catch (const ScriptExhausted&) {
    }
    close_all_files();
    EXPECT_EQ(con.shots.size(), keys.size() + 1);
    return con.shots.back();
  }

  // Starts the program in tmux on the data directory, sends the keys, and waits until
  // the pane shows `want` (or a few seconds pass); returns the last capture.
  std::string in_tmux(const std::vector<Key2>& keys, const std::string& want, std::string& cursor) {
    socket_ = "talloway_browse_" + std::to_string(::getpid());
    const std::string tmux = "tmux -L " + socket_ + " ";
    const std::string cmd = "cd '" + data_directory() + "' && TALLOWAY_TODAY=1990-03-01 exec '" +
                            std::string(TALLOWAY_BINARY) + "'";
    shell_out(tmux + "new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
    std::string pane;
    auto capture = [&] { pane = shell_out(tmux + "capture-pane -p -t t"); };
    // The first key once the title screen is up, each later one a moment after the
    // one before it.
    for (int i = 0; i < 100; ++i) {
      capture();
      if (pane.find("Press ENTER to continue") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const Key2& k : keys) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      shell_out(tmux + "send-keys -t t " + k.tmux);
    }
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      capture();
      std::string lines;
      for (std::size_t a = 0; a < pane.size();) {
        std::size_t e = pane.find('\n', a);
        if (e == std::string::npos) e = pane.size();
        lines += rstrip(pane.substr(a, e - a)) + "\n";
        a = e + 1;
      }
      while (lines.size() >= 2 && lines.substr(lines.size() - 2) == "\n\n") lines.pop_back();
      pane = lines;
      if (pane == want) break;
    }
    cursor = rstrip(shell_out(tmux + "display-message -p -t t '#{cursor_flag} #{cursor_y} #{cursor_x}'"));
    return pane;
  }

  void same_screen(const std::vector<Key2>& keys, const char* must_show) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed (scripts/setup.sh)";
    CellScreen expect = in_process(keys);
    std::string want = as_pane(expect);
    while (want.size() >= 2 && want.substr(want.size() - 2) == "\n\n") want.pop_back();
    ASSERT_NE(want.find(must_show), std::string::npos) << want;
    std::string cursor;
    std::string pane = in_tmux(keys, want, cursor);
    EXPECT_EQ(pane, want);
    char expect_cursor[32];
    std::snprintf(expect_cursor, sizeof expect_cursor, "%d %d %d", expect.cursor_visible ? 1 : 0,
                  expect.cursor_row - 1, expect.cursor_col - 1);
    if (expect.cursor_visible) {
      EXPECT_EQ(cursor, expect_cursor);
    } else {
      EXPECT_EQ(cursor.substr(0, 1), "0") << cursor;
    }
  }

  std::string socket_;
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
