// A closed terminal: the program runs in tmux on a fixture; its pane is killed (the
// terminal's master side closes and the program gets SIGHUP), or SIGHUP alone comes,
// while a table, a half-typed form or the stop box is up, also with SIGHUP ignored
// as under nohup. The program must end within a few seconds, not spin, and leave
// every file consistent. A standard input at end of file does not disturb it: keys
// come from the terminal, and it idles without using the processor.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <random>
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

class ClosedTerminalTest : public RobustTest {
 protected:
  void SetUp() override {
    RobustTest::SetUp();
    write_fixture(today_);
  }
  void TearDown() override {
    if (pid_ > 0 && !ended(pid_)) ::kill(pid_, SIGKILL);
    RobustTest::TearDown();
  }

  // The program in a new tmux server, under a shell that writes its exit status to
  // rc; `prefix` runs in the shell first (a trap); `redirect` is added to the
  // program's command line; printer is the printer setting (a file in the sandbox
  // when empty).
  void start(TmuxSession& t, const std::string& prefix = "", const std::string& redirect = "",
             std::string printer = "") {
    for (const char* f : {"shpid", "rc"}) std::filesystem::remove(dir_ / f);
    if (printer.empty()) printer = (dir_ / "PRINTER.OUT").string();
    // No leak check at the program's end in the sanitizer build: LeakSanitizer stops
    // the process's threads through ptrace, and with its terminal gone that now and
    // then never completes, leaving the exit spinning (the in-process tests check leaks).
    std::string cmd = prefix + "echo $$ > shpid; env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" "
                      "TALLOWAY_TODAY=2024-03-05 TALLOWAY_PRINTER=" +
                      shell_quote(printer) + " " + shell_quote(TALLOWAY_BINARY) +
                      " " + redirect + "; echo $? > rc";
    t.start("sh -c " + shell_quote(cmd), dir_);
    // The shell makes the file before it writes its number into it: wait for the number.
    pid_t sh = 0;
    ASSERT_TRUE(tmux::eventually([&] {
      std::ifstream in(dir_ / "shpid");
      return static_cast<bool>(in >> sh) && sh > 0;
    }));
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

// The terminal closes while a report is being written to a printer command that
// has stopped reading (the pipe is full, the write waits): the program still ends
// within seconds, and the files are consistent.
TEST_F(ClosedTerminalTest, HangupWhilePrintingToACommandThatDoesNotRead) {
  ASSERT_EQ(TRANS.open(), 0);
  for (int i = 0; i < 2500; ++i) {  // a report well over a pipe's 64 KiB
    TRANS.clear();
    TRN.MASTNO = "A100";
    TRN.MNAME = "LATHE";
    TRN.DESCNO = "001";
    TRN.MDESC = "OIL CHANGE";
    TRN.DAT = today_ - i % 300;
    TRN.REF = "R-" + std::to_string(i);
    TRN.COST = i;
    ASSERT_EQ(TRANS.add(), 0);
  }
  close_all_files();
  TmuxSession t;
  start(t, "", "", "|sleep 60");
  // A (entries menu), B (the entries report by name).
  t.keys("a Enter");
  ASSERT_TRUE(t.wait_for("MAINTENANCE ENTRIES")) << t.plain();
  t.keys("b Enter");
  ASSERT_TRUE(tmux::eventually([&] { return tmux::kernel_wait(pid_).find("pipe_write") != std::string::npos; },
                               sanitized() ? 30.0 : 15.0))
      << "the report did not wait for the printer: " << tmux::kernel_wait(pid_) << (ended(pid_) ? " (ended)" : "");
  ::kill(pid_, SIGHUP);
  EXPECT_TRUE(tmux::eventually([&] { return ended(pid_); }, sanitized() ? 12.0 : 6.0));
  EXPECT_EQ(rc(), "129");
  check_all_files(dir_);
}

// Garbage at the byte level: random bytes, escape sequences cut short or run
// together, and control characters typed into the real terminal, which now and then
// changes its size (to one too small as well). The program must
// still be running or have ended normally, with nothing on its standard error (where
// a sanitizer would report), and the files consistent.
TEST_F(ClosedTerminalTest, RandomBytesFromTheTerminal) {
  static const char* const kPieces[] = {"\x1b", "\x1b[", "\x1b[A", "\x1b[B", "\x1b[6~", "\x1b[5~", "\x1bO",
                                        "\x1b[1;5", "\x1b[13;5u", "\x1b[27;5u", "\x1b[2~", "\x1b[3~", "\x7f",
                                        "\x03", "\x1a", "\x00", "\xc3", "\xe2\x96", "\xff", "\x1b[200~",
                                        "\x1b[M", "\t", "\x1b[1;2B", "\x1bOP"};
  // The menus' letters, and Enter, so that the bytes reach the screens below them.
  static const char kLetters[] = "abcdefghijklxyzgABCDEFX0123456789 /.-\r\r\r\r";
  std::mt19937 rng(777);
  int bursts = sanitized() ? 150 : 400, starts = 0;
  while (bursts > 0) {
    SCOPED_TRACE("start " + std::to_string(starts));
    ++starts;
    TmuxSession t;
    // The shell that reports the exit status must outlive bytes still on their way
    // when the program has ended (the terminal is back in its own modes then, where
    // Ctrl+C and Ctrl+Z are signals).
    start(t, "trap '' INT QUIT TSTP; ", "2> err");
    for (; bursts > 0 && !ended(pid_); --bursts) {
      std::string bytes;
      int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) {
        int p = static_cast<int>(rng() % 100);
        if (p < 25) bytes += kPieces[rng() % std::size(kPieces)];
        else if (p < 85) bytes += kLetters[rng() % (sizeof kLetters - 1)];
        else bytes += static_cast<char>(rng() % 256);
      }
      std::string hex;
      char h[4];
      for (unsigned char c : bytes) {
        std::snprintf(h, sizeof h, "%02x ", c);
        hex += h;
      }
      t.tmux("send-keys -H " + hex);
      if (rng() % 16 == 0) {  // now and then the terminal changes size, too small included
        static const int kSizes[][2] = {{80, 25}, {20, 5}, {79, 25}, {80, 24}, {132, 43}, {1, 1}, {80, 25}};
        const auto& sz = kSizes[rng() % std::size(kSizes)];
        t.tmux("resize-window -x " + std::to_string(sz[0]) + " -y " + std::to_string(sz[1]));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!ended(pid_)) {
      ::kill(pid_, SIGTERM);
      EXPECT_TRUE(ends_promptly());
      EXPECT_EQ(rc(), "143");
    } else {
      std::string code = rc();
      EXPECT_TRUE(code == "0" || code == "2") << "exit status " << code << "\n" << t.plain();
    }
    auto err = file_bytes(dir_ / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()), "");
    std::filesystem::remove(dir_ / "err");
    check_all_files(dir_);
    if (HasFailure()) return;
  }
  std::printf("%d starts\n", starts);
}

}  // namespace
}  // namespace talloway::testing
