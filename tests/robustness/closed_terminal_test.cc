// A closed terminal: the program runs in tmux on a fixture; its pane is killed (the
// terminal's master side closes and the program gets SIGHUP), or SIGHUP alone comes,
// while a table, a half-typed form or the stop box is up, also with SIGHUP ignored
// as under nohup. The program must end within a few seconds, not spin, and leave
// every file consistent. A standard input at end of file does not disturb it: keys
// come from the terminal, and it idles without using the processor.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <thread>

#include "robust_fixture.h"
#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

using tmux::TmuxSession;
using tmux::shell_quote;

// The state letter of a process from /proc (R, S, Z ...), or 0 when it is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return 0;
  std::size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}
bool ended(pid_t pid) {
  char st = process_state(pid);
  return st == 0 || st == 'Z' || st == 'X';
}
// Processor time used by a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return -1;
  std::istringstream f(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; f >> field; ++i) {  // fields counted from 1: state is 3
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

class ClosedTerminalTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    write_fixture(today_);
  }
  void TearDown() override {
    if (pid_ > 0 && !ended(pid_)) ::kill(pid_, SIGKILL);
    Sandbox::TearDown();
  }

  // The program in a new tmux server, under a shell that writes its exit status to
  // rc; `prefix` runs in the shell first (a trap); `redirect` is added to the
  // program's command line.
  void start(TmuxSession& t, const std::string& prefix = "", const std::string& redirect = "") {
    for (const char* f : {"shpid", "rc"}) std::filesystem::remove(dir_ / f);
    std::string cmd = prefix + "echo $$ > shpid; env TALLOWAY_TODAY=2024-03-05 TALLOWAY_PRINTER=" +
                      shell_quote((dir_ / "PRINTER.OUT").string()) + " " + shell_quote(TALLOWAY_BINARY) +
                      " " + redirect + "; echo $? > rc; sleep 60";
    t.start("sh -c " + shell_quote(cmd), dir_);
    ASSERT_TRUE(tmux::eventually([&] { return std::filesystem::exists(dir_ / "shpid"); }));
    pid_t sh = 0;
    std::ifstream(dir_ / "shpid") >> sh;
    ASSERT_GT(sh, 0);
    // The program: the shell's child.
    ASSERT_TRUE(tmux::eventually([&] {
      std::ifstream in("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
      return static_cast<bool>(in >> pid_);
    }));
    ASSERT_TRUE(t.wait_for("Press ENTER to continue...")) << t.plain();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("MAIN MENU")) << t.plain();
  }
  // The program's exit status as its shell saw it ("" while there is none).
  std::string rc() {
    tmux::eventually([&] { return std::filesystem::exists(dir_ / "rc"); });
    std::ifstream in(dir_ / "rc");
    std::string s;
    in >> s;
    return s;
  }

  // Waits for the program to end; false when it is still there after a few seconds.
  bool ends_promptly() {
    return tmux::eventually([&] { return ended(pid_); }, sanitized() ? 10.0 : 4.0);
  }

  pid_t pid_ = 0;
};

// Where the program is when its terminal goes, and how to get there from the menu.
struct Place {
  const char* what;
  const char* keys;  // tmux key names
  const char* shows;
};
const Place kPlaces[] = {
    {"the main menu", "", "MAIN MENU"},
    {"the equipment table", "b Enter", "A100"},
    {"a location half typed in the form", "e Enter Insert H A L", "LOCATIONS"},
    {"the stop box", "C-c", "Ctrl-Break"},
};

TEST_F(ClosedTerminalTest, KilledPaneEndsTheProgramAndKeepsTheFiles) {
  for (const Place& p : kPlaces) {
    for (bool hup_ignored : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (hup_ignored ? ", SIGHUP ignored" : ""));
      TmuxSession t;
      start(t, hup_ignored ? "trap '' HUP; " : "");
      if (*p.keys) t.keys(p.keys);
      ASSERT_TRUE(t.wait_for(p.shows)) << t.plain();
      long before = cpu_ticks(pid_);
      t.tmux("kill-pane");
      EXPECT_TRUE(ends_promptly()) << "state " << process_state(pid_) << ", cpu ticks " << before << " -> "
                                   << cpu_ticks(pid_);
      if (!ended(pid_)) ::kill(pid_, SIGKILL);
      tmux::eventually([&] { return ended(pid_); });
      check_all_files(dir_);
      if (HasFailure()) return;
    }
  }
}

TEST_F(ClosedTerminalTest, HangupWithTheTerminalStillThereEndsTheProgram) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.what);
    TmuxSession t;
    start(t);
    if (*p.keys) t.keys(p.keys);
    ASSERT_TRUE(t.wait_for(p.shows)) << t.plain();
    ::kill(pid_, SIGHUP);
    EXPECT_TRUE(ends_promptly());
    EXPECT_EQ(rc(), "129");
    check_all_files(dir_);
    if (HasFailure()) return;
  }
}

TEST_F(ClosedTerminalTest, StandardInputAtEndOfFileIsNotRead) {
  TmuxSession t;
  start(t, "", "< /dev/null");
  // Idle in the main menu: next to no processor time.
  long before = cpu_ticks(pid_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long after = cpu_ticks(pid_);
  EXPECT_LE(after - before, sysconf(_SC_CLK_TCK) / 10) << "ticks while idle";
  // It still answers the keyboard: B opens the equipment table, Esc twice ends.
  t.keys("b Enter");
  ASSERT_TRUE(t.wait_for("A100")) << t.plain();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("MAIN MENU")) << t.plain();
  t.keys("Escape");
  EXPECT_EQ(rc(), "0");
  check_all_files(dir_);
}

}  // namespace
}  // namespace talloway::testing
