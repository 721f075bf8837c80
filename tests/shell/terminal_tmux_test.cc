// The program in a real terminal: build/talloway started in tmux (80 x 25, extended
// keys) in an empty directory. What tmux shows is the oracle for the screens, their
// colours, the keys that reach the program, and the terminal given back on every way
// out.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;
using tmux::pane_attr;
using tmux::pane_text;
using tmux::read_text_file;
using tmux::shell_quote;
using tmux::TmuxSession;
using tmux::wait_for_file;

// Two captures of the pane show the same characters in the same colours.
bool same_cells(const std::vector<std::vector<tmux::PaneCell>>& a,
                const std::vector<std::vector<tmux::PaneCell>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (std::size_t c = 0; c < a[r].size(); ++c)
      if (a[r][c].ch != b[r][c].ch || a[r][c].attr != b[r][c].attr) return false;
  }
  return true;
}

class TerminalTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talloway_tmux_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The pane command: records the tty settings and the terminal modes before and
  // after the program, its exit status and pid, then stays so the pane can be read.
  // env: settings for the program alone (NAME=value ..., no quotes).
  std::string wrapped(const std::string& before = "", const std::string& env = "") const {
    return "sh -c " + shell_quote(before + "stty -g > tty0; sh -c 'echo $$ > pid; " + env + " TALLOWAY_TODAY=2024-03-05 exec " + std::string(TALLOWAY_BINARY) +
                                  "'; echo $? > rc; stty -g > tty1; "
                                  "tmux display -p '#{alternate_on} #{cursor_flag} #{wrap_flag} #{keypad_flag}' > modes; sleep 60");
  }
  // The terminal is as it was: same tty settings, normal screen, cursor shown,
  // autowrap on, normal keypad.
  void expect_terminal_given_back() {
    ASSERT_TRUE(wait_for_file(dir_ / "modes"));
    EXPECT_EQ(read_text_file(dir_ / "tty1"), read_text_file(dir_ / "tty0"));
    EXPECT_EQ(read_text_file(dir_ / "modes"), "0 1 1 0");
  }
  int pid() {
    EXPECT_TRUE(wait_for_file(dir_ / "pid"));
    return std::stoi(read_text_file(dir_ / "pid"));
  }
  std::string rc() {
    EXPECT_TRUE(wait_for_file(dir_ / "rc"));
    return read_text_file(dir_ / "rc");
  }
  // Every key sent so far has been read and taken: a mark written over the screen
  // straight to the pane's terminal, then Ctrl+L, which draws the whole screen again
  // and reaches no screen of the program's. The mark gone, so are the keys before it.
  void keys_taken() {
    const std::string tty = tmux_.display("#{pane_tty}");
    ASSERT_FALSE(tty.empty());
    {
      std::ofstream mark(tty);
      mark << "\x1b[1;1HTAKEN-MARK" << std::flush;
    }
    ASSERT_TRUE(tmux_.wait_for("TAKEN-MARK")) << tmux_.plain();
    tmux_.keys("C-l");
    ASSERT_TRUE(tmux_.wait_gone("TAKEN-MARK")) << tmux_.plain();
  }

  fs::path dir_;
  TmuxSession tmux_;
};

TEST_F(TerminalTmuxTest, TitleMainMenuBothSubMenusAndExitInAnEmptyDirectory) {
  tmux_.start(wrapped(), dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue...")) << tmux_.plain();
  auto t = tmux_.cells();
  EXPECT_EQ(pane_text(t, 9, 36, 12), "Version  1.2");
  EXPECT_EQ(pane_attr(t, 9, 36), 0x1e);
  EXPECT_EQ(pane_text(t, 2, 2, 3), "╔══");
  EXPECT_EQ(pane_attr(t, 2, 2), 0x10);
  EXPECT_EQ(pane_text(t, 24, 79, 1), "╝");
  EXPECT_EQ(pane_text(t, 7, 38, 8), "TALLOWAY");
  // Autowrap is off: the last cell of the screen can be written without scrolling.
  EXPECT_EQ(pane_text(t, 1, 1, 1), " ");

  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU")) << tmux_.plain();
  ASSERT_TRUE(tmux_.wait_gone("Press ENTER"));
  auto m = tmux_.cells();
  EXPECT_EQ(pane_text(m, 2, 18, 3), "╔══");
  EXPECT_EQ(pane_text(m, 4, 18, 2), "╟─");
  EXPECT_EQ(pane_text(m, 4, 62, 1), "╫");
  EXPECT_EQ(pane_attr(m, 2, 18), 0x50);
  EXPECT_EQ(pane_text(m, 3, 37, 8), "TALLOWAY");
  EXPECT_EQ(pane_attr(m, 3, 37), 0x5b);
  EXPECT_EQ(pane_text(m, 5, 29, 23), "* * *  MAIN MENU  * * *");
  EXPECT_EQ(pane_attr(m, 5, 29), 0x5e);
  const char* items[] = {" A. Maintenance Transactions ", " B. Equipment File           ",
                         " C. Maintenance File         ", " D. Descriptions File        ",
                         " E. Locations                ", " F. Reports                  ",
                         " G. Exit                     "};
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(pane_text(m, 6 + 2 * n, 26, 29), items[n - 1]);
    EXPECT_EQ(pane_attr(m, 6 + 2 * n, 27), n == 1 ? 0x07 : 0x70) << n;
  }
  EXPECT_EQ(pane_attr(m, 7, 22), 0x70);
  EXPECT_EQ(tmux_.display("#{cursor_flag}"), "0");

  // The entries menu, and back with Ctrl+Esc (a CSI u key through tmux).
  tmux_.keys("a Enter");
  ASSERT_TRUE(tmux_.wait_for("MAINTENANCE ENTRIES")) << tmux_.plain();
  auto e = tmux_.cells();
  EXPECT_EQ(pane_text(e, 9, 25, 2), "╔═");
  EXPECT_EQ(pane_attr(e, 9, 25), 0x1b);
  EXPECT_EQ(pane_text(e, 13, 28, 25), " A. Entries              ");
  EXPECT_EQ(pane_attr(e, 13, 28), 0x07);
  EXPECT_EQ(pane_text(e, 18, 28, 25), "        E. Exit          ");
  EXPECT_EQ(pane_attr(e, 12, 54), 0x13);
  tmux_.keys("Down");  // Down moves the bar to B
  tmux_.keys("C-Escape");
  ASSERT_TRUE(tmux_.wait_gone("MAINTENANCE ENTRIES")) << tmux_.plain();
  EXPECT_EQ(pane_attr(tmux_.cells(), 8, 27), 0x07);  // the bar is back on A

  // The reports menu: Right, Tab and Shift+Tab move the bar; Esc returns.
  tmux_.keys("f Enter");
  ASSERT_TRUE(tmux_.wait_for("* * *  REPORTS  * * *")) << tmux_.plain();
  auto r = tmux_.cells();
  EXPECT_EQ(pane_text(r, 5, 9, 2), "╔═");
  EXPECT_EQ(pane_attr(r, 5, 9), 0x20);
  EXPECT_EQ(pane_attr(r, 17, 40), 0x20);
  EXPECT_EQ(pane_attr(r, 6, 31), 0x2e);
  EXPECT_EQ(pane_text(r, 9, 12, 27), " A. Print Maint Due        ");
  EXPECT_EQ(pane_text(r, 9, 44, 27), " G. Equipment Listing      ");
  EXPECT_EQ(pane_text(r, 15, 36, 26), " X. Exit                  ");
  EXPECT_EQ(pane_attr(r, 9, 12), 0x07);
  tmux_.keys("Right");
  auto moved = [&](int row, int col) {
    for (int i = 0; i < 100; ++i) {
      if (pane_attr(tmux_.cells(), row, col) == 0x07) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return false;
  };
  EXPECT_TRUE(moved(9, 44));  // G
  tmux_.keys("BTab");
  EXPECT_TRUE(moved(9, 12));  // A
  tmux_.keys("BTab");
  EXPECT_TRUE(moved(15, 36));  // wrapped to X
  EXPECT_EQ(pane_attr(tmux_.cells(), 9, 12), 0x70);
  tmux_.keys("Escape");
  ASSERT_TRUE(tmux_.wait_gone("REPORTS")) << tmux_.plain();
  EXPECT_EQ(pane_attr(tmux_.cells(), 18, 27), 0x07);  // F lit

  tmux_.keys("g Enter");
  EXPECT_EQ(rc(), "0");
  expect_terminal_given_back();
  std::set<std::string> files;
  for (const auto& f : fs::directory_iterator(dir_)) files.insert(f.path().filename().string());
  for (const char* f : {"tty0", "tty1", "pid", "rc", "modes"}) files.erase(f);
  EXPECT_EQ(files, (std::set<std::string>{"DESCFIL.DAT", "DESCFIL.K01", "HISTORY.DAT", "HISTORY.K01",
                                          "HISTORY.K02", "HISTORY.K03", "LOCATES.DAT", "LOCATES.K01",
                                          "PLXAINT.DAT", "PLXAINT.K01", "PLXAINT.K02", "PLXAST.DAT",
                                          "PLXAST.K01", "PLXAST.K02", "TRANS.DAT", "TRANS.K01",
                                          "TRANS.K02"}));
}

TEST_F(TerminalTmuxTest, CtrlEnterAndItsAlternativesChooseTheHighlightedItem) {
  tmux_.start(wrapped(), dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue..."));
  tmux_.keys("C-Enter");  // leaves the title as Enter does
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU")) << tmux_.plain();
  tmux_.keys("C-Enter");  // A: the entries menu
  ASSERT_TRUE(tmux_.wait_for("MAINTENANCE ENTRIES")) << tmux_.plain();
  tmux_.keys("F10");  // the alternative for Ctrl+Esc
  ASSERT_TRUE(tmux_.wait_gone("MAINTENANCE ENTRIES")) << tmux_.plain();
  tmux_.keys("f C-j");  // Ctrl+J, the alternative for Ctrl+Enter
  ASSERT_TRUE(tmux_.wait_for("REPORTS")) << tmux_.plain();
  tmux_.keys("C-x");  // the other alternative for Ctrl+Esc
  ASSERT_TRUE(tmux_.wait_gone("REPORTS")) << tmux_.plain();
  tmux_.keys("C-Escape");  // Ctrl+Esc on the main menu ends the program
  EXPECT_EQ(rc(), "0");
  expect_terminal_given_back();
}

struct ExitPath {
  const char* what;
  int signal;  // 0: keys
  const char* keys;
  const char* rc;
};

TEST_F(TerminalTmuxTest, EveryWayOutGivesTheTerminalBack) {
  const ExitPath paths[] = {
      {"Esc on the main menu", 0, "Escape", "0"},
      {"SIGTERM", SIGTERM, "", "143"},
      {"SIGHUP", SIGHUP, "", "129"},
      {"SIGSEGV", SIGSEGV, "", "139"},
  };
  for (const ExitPath& p : paths) {
    SCOPED_TRACE(p.what);
    TearDown();
    SetUp();
    TmuxSession tmux;
    tmux.start(wrapped(), dir_);
    ASSERT_TRUE(tmux.wait_for("Press ENTER to continue..."));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("MAIN MENU"));
    if (p.signal) {
      ASSERT_TRUE(wait_for_file(dir_ / "pid"));
      ::kill(std::stoi(read_text_file(dir_ / "pid")), p.signal);
    } else {
      tmux.keys(p.keys);
    }
    ASSERT_TRUE(wait_for_file(dir_ / "rc"));
    EXPECT_EQ(read_text_file(dir_ / "rc"), p.rc);
    ASSERT_TRUE(wait_for_file(dir_ / "modes"));
    EXPECT_EQ(read_text_file(dir_ / "tty1"), read_text_file(dir_ / "tty0"));
    EXPECT_EQ(read_text_file(dir_ / "modes"), "0 1 1 0");
  }
}

// The bytes the program sends its terminal, from start to end, as tmux receives them
// from the pane (pipe-pane), for a TERM and a way out (a signal, or Esc at the title
// and the main menu).
struct SentBytes {
  const char* term;
  int signal;
};

TEST_F(TerminalTmuxTest, EachTerminalIsSentOnlyTheRequestsItKnowsAndTheCursorIsAnUnderline) {
  const SentBytes cases[] = {{"tmux-256color", 0}, {"xterm-256color", SIGTERM}, {"xterm-kitty", 0},
                             {"xterm-kitty", SIGHUP}};
  for (const SentBytes& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.signal ? " signal" : " keys"));
    TearDown();
    SetUp();
    TmuxSession tmux;
    tmux.start(wrapped("while [ ! -e go ]; do sleep 0.05; done; ", "TERM=" + std::string(c.term)), dir_);
    tmux.tmux("pipe-pane -O " + shell_quote("cat > " + shell_quote((dir_ / "sent").string())));
    std::ofstream(dir_ / "go") << "go";
    ASSERT_TRUE(tmux.wait_for("Press ENTER to continue...")) << tmux.plain();
    if (c.signal) {
      ::kill(pid(), c.signal);
    } else {
      tmux.keys("Escape");
      ASSERT_TRUE(tmux.wait_for("MAIN MENU"));
      tmux.keys("Escape");
    }
    ASSERT_TRUE(wait_for_file(dir_ / "modes"));
    tmux.tmux("pipe-pane");  // closes the pipe: everything sent is in the file
    std::string sent;
    ASSERT_TRUE(tmux::eventually([&] {
      std::ifstream in(dir_ / "sent", std::ios::binary);
      sent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return sent.find("\x1b[?1049l") != std::string::npos;
    })) << sent.size();
    const bool kitty = std::string(c.term) == "xterm-kitty";
    auto at = [&](const char* what) { return sent.find(what); };
    // An underline cursor from the start, the terminal's own shape given back at the end.
    EXPECT_NE(at("\x1b[3 q"), std::string::npos);
    EXPECT_NE(at("\x1b[0 q"), std::string::npos);
    EXPECT_LT(at("\x1b[3 q"), at("\x1b[0 q"));
    EXPECT_EQ(sent.rfind("\x1b[3 q"), at("\x1b[3 q"));  // never asked for again after
    // kitty gets its own protocol only; the xterm family gets both key reports.
    EXPECT_NE(at("\x1b[>1u"), std::string::npos);
    EXPECT_NE(at("\x1b[<u"), std::string::npos);
    EXPECT_EQ(at("\x1b[>4;2m") != std::string::npos, !kitty);
    EXPECT_EQ(at("\x1b[>4m") != std::string::npos, !kitty);
    EXPECT_EQ(at("1036") != std::string::npos, !kitty);
    EXPECT_EQ(read_text_file(dir_ / "modes"), "0 1 1 0");
  }
}

TEST_F(TerminalTmuxTest, CtrlBreakShowsTheStopBoxAndEscEndsTheProgram) {
  tmux_.start(wrapped(), dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue..."));
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU"));
  tmux_.keys("C-c");
  ASSERT_TRUE(tmux_.wait_for("Ctrl-Break")) << tmux_.plain();
  tmux_.keys("Enter");  // goes on where it was
  ASSERT_TRUE(tmux_.wait_gone("Ctrl-Break")) << tmux_.plain();
  tmux_.keys("C-c");
  ASSERT_TRUE(tmux_.wait_for("Ctrl-Break"));
  tmux_.keys("Escape");
  EXPECT_EQ(rc(), "0");
  expect_terminal_given_back();
}

TEST_F(TerminalTmuxTest, CtrlZSuspendsAndResumeRedrawsEverything) {
  // A shell with job control runs the program in the foreground, then resumes it.
  std::string cmd = "bash -c " + shell_quote(
      "set -m; stty -g > tty0; TALLOWAY_TODAY=2024-03-05 " + std::string(TALLOWAY_BINARY) +
      "; echo $? > stopped; stty -g > tty1; "
      "tmux display -p '#{alternate_on} #{cursor_flag} #{wrap_flag} #{keypad_flag}' > modes; "
      "sleep 0.3; fg; echo $? > rc; sleep 60");
  tmux_.start(cmd, dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue..."));
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU"));
  tmux_.keys("C-z");
  ASSERT_TRUE(wait_for_file(dir_ / "stopped"));
  EXPECT_NE(read_text_file(dir_ / "stopped"), "0");
  ASSERT_TRUE(wait_for_file(dir_ / "modes"));
  EXPECT_EQ(read_text_file(dir_ / "tty1"), read_text_file(dir_ / "tty0"));
  EXPECT_EQ(read_text_file(dir_ / "modes"), "0 1 1 0");
  // fg: the whole screen is drawn again, with the main menu's bar where it was.
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU")) << tmux_.plain();
  ASSERT_TRUE(tmux_.wait_for(" A. Maintenance Transactions "));
  EXPECT_EQ(pane_attr(tmux_.cells(), 8, 27), 0x07);
  EXPECT_EQ(tmux_.display("#{alternate_on}"), "1");
  tmux_.keys("g Enter");
  ASSERT_TRUE(wait_for_file(dir_ / "rc"));
  EXPECT_EQ(read_text_file(dir_ / "rc"), "0");
}

TEST_F(TerminalTmuxTest, FatalReportEndsWith255AndTheTerminalBackAndTheReportKept) {
  {
    TmuxSession first;
    first.start(wrapped(), dir_);
    ASSERT_TRUE(first.wait_for("Press ENTER to continue..."));
    first.keys("Escape");
    ASSERT_TRUE(first.wait_for("MAIN MENU"));
    first.keys("Escape");
    ASSERT_EQ(rc(), "0");
  }
  for (const char* f : {"rc", "modes", "tty0", "tty1", "pid"}) fs::remove(dir_ / f);
  // The equipment file replaced by a file of another declaration: fatal at OPEN.
  fs::copy_file(dir_ / "LOCATES.DAT", dir_ / "PLXAST.DAT", fs::copy_options::overwrite_existing);
  tmux_.start(wrapped(), dir_);
  EXPECT_EQ(rc(), "255");
  expect_terminal_given_back();
  ASSERT_TRUE(tmux_.wait_for("ERROR CODE: 47")) << tmux_.plain();  // repeated on stderr
  EXPECT_NE(tmux_.plain().find("PLXAST.DAT"), std::string::npos);
  EXPECT_NE(read_text_file(dir_ / "TALLOWAY.ERR").find("ERROR CODE: 47"), std::string::npos);
}

TEST_F(TerminalTmuxTest, TrueColourTerminalsGetThePcPalette) {
  tmux_.start("env COLORTERM=truecolor TALLOWAY_TODAY=2024-03-05 " + std::string(TALLOWAY_BINARY), dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue..."));
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU"));
  std::string raw = tmux_.tmux("capture-pane -e -p");
  EXPECT_NE(raw.find("48;2;170;0;170"), std::string::npos);   // magenta of the window
  EXPECT_NE(raw.find("38;2;255;255;85"), std::string::npos);  // yellow of "MAIN MENU"
  EXPECT_NE(raw.find("38;2;85;255;255"), std::string::npos);  // light cyan of the title
  EXPECT_EQ(raw.find("\x1b[45m"), std::string::npos);          // no 16-colour codes
  tmux_.keys("Escape");
}

TEST_F(TerminalTmuxTest, KeyViewerShowsTheCodesTheProgramReceives) {
  tmux_.start("sh -c " + shell_quote(std::string(TALLOWAY_BINARY) + " --keys; echo $? > rc; sleep 60"), dir_);
  ASSERT_TRUE(tmux_.wait_for("Ctrl+C ends")) << tmux_.plain();
  struct Key { const char* name; const char* line; };
  const Key keys[] = {
      {"C-Enter", "code  280  Ctrl+Enter"},   {"C-Escape", "code  279  Ctrl+Esc"},
      {"S-Escape", "code  273  Shift+Esc"},   {"BTab", "code  276  Shift+Tab"},
      {"C-PPage", "code  284  Ctrl+PgUp"},    {"C-End", "code  287  Ctrl+End"},
      {"IC", "code  271  Ins"},               {"DC", "code  272  Del"},
      {"KP+", "code  267  keypad +"},         {"KP-", "code  264  keypad -"},
      {"Escape", "code  256  Esc"},           {"z", "code  122  'z'"},
  };
  for (const Key& k : keys) {
    tmux_.keys(k.name);
    EXPECT_TRUE(tmux_.wait_for(k.line)) << k.name << "\n" << tmux_.plain();
  }
  // xterm's modifyOtherKeys forms of Ctrl+Enter, Ctrl+J and Ctrl+X differ only in
  // their last bytes: every byte is shown.
  const Key xterm[] = {
      {"1b 5b 32 37 3b 35 3b 31 33 7e", "code  280  Ctrl+Enter"},
      {"1b 5b 32 37 3b 35 3b 31 30 36 7e", "code  280  Ctrl+Enter"},
      {"1b 5b 32 37 3b 35 3b 31 32 30 7e", "code  279  Ctrl+Esc"},
  };
  for (const Key& k : xterm) {
    tmux_.keys(std::string("-H ") + k.name);
    auto shown = [&] {
      for (const std::string& row : tmux_.rows())
        if (row.rfind(std::string(k.name) + " ", 0) == 0 && row.find(k.line) != std::string::npos) return true;
      return false;
    };
    EXPECT_TRUE(tmux::eventually(shown)) << k.name << "\n" << tmux_.plain();
  }
  tmux_.keys("C-c");
  EXPECT_EQ(rc(), "0");
}

TEST_F(TerminalTmuxTest, TooSmallTerminalSaysSoAndWaitsForAResize) {
  tmux_.start(wrapped(), dir_, 60, 20);
  ASSERT_TRUE(tmux_.wait_for("needs a terminal of at least 80")) << tmux_.plain();
  EXPECT_NE(tmux_.plain().find("60 columns and 20 rows"), std::string::npos) << tmux_.plain();
  EXPECT_NE(tmux_.plain().find("Keys typed meanwhile"), std::string::npos) << tmux_.plain();
  tmux_.keys("Enter");  // dropped: no screen is shown that it could be meant for
  ASSERT_NO_FATAL_FAILURE(keys_taken());
  EXPECT_NE(tmux_.plain().find("needs a terminal"), std::string::npos) << tmux_.plain();
  tmux_.tmux("resize-window -x 80 -y 25");
  // The title is drawn whole and still waits: the Enter typed meanwhile was dropped.
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue...")) << tmux_.plain();
  ASSERT_NO_FATAL_FAILURE(keys_taken());
  EXPECT_NE(tmux_.plain().find("Press ENTER to continue..."), std::string::npos) << tmux_.plain();
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU")) << tmux_.plain();
  ASSERT_TRUE(tmux_.wait_gone("Press ENTER"));
  const auto before = tmux_.cells();

  // At the main menu: made small, a user types G and Enter to get rid of the message,
  // then makes it large again before the program (on a busy machine: here it is
  // stopped) has read them. The keys are gone and the menu comes back as it was.
  tmux_.tmux("resize-window -x 70 -y 20");
  ASSERT_TRUE(tmux_.wait_for("70 columns and 20 rows")) << tmux_.plain();
  const int program = pid();
  ASSERT_EQ(::kill(program, SIGSTOP), 0);
  tmux_.keys("g Enter");
  const bool typed = tmux::eventually([&] { return tmux_.unread_input() >= 2; });
  tmux_.tmux("resize-window -x 80 -y 25");
  const bool resized = tmux::eventually([&] { return tmux_.tty_size() == "80x25"; });
  ASSERT_EQ(::kill(program, SIGCONT), 0);
  ASSERT_TRUE(typed) << "the keys never reached the terminal: " << tmux_.unread_input();
  ASSERT_TRUE(resized) << tmux_.tty_size();
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU")) << tmux_.plain();
  ASSERT_TRUE(tmux::eventually([&] { return same_cells(tmux_.cells(), before); })) << tmux_.plain();
  // The menu answers the next key as if nothing had been typed: Down moves the bar
  // from A to B.
  tmux_.keys("Down");
  EXPECT_TRUE(tmux::eventually([&] {
    auto c = tmux_.cells();
    return pane_attr(c, 10, 27) == 0x07 && pane_attr(c, 8, 27) == 0x70;
  })) << tmux_.plain();
  EXPECT_FALSE(fs::exists(dir_ / "rc")) << "the program ended on keys typed at the message";
  tmux_.keys("Escape");
  EXPECT_EQ(rc(), "0");
  expect_terminal_given_back();
}

TEST_F(TerminalTmuxTest, CtrlLDrawsTheWholeScreenAgain) {
  tmux_.start(wrapped(), dir_);
  ASSERT_TRUE(tmux_.wait_for("Press ENTER to continue..."));
  tmux_.keys("Enter");
  ASSERT_TRUE(tmux_.wait_for("MAIN MENU"));
  ASSERT_TRUE(tmux_.wait_gone("Press ENTER"));
  const auto before = tmux_.cells();
  // Something else writes over the program's screen (a message to the terminal).
  std::string tty = tmux_.display("#{pane_tty}");
  ASSERT_FALSE(tty.empty());
  {
    std::ofstream garble(tty);
    garble << "\x1b[0m\x1b[2J\x1b[5;5HBROADCAST MESSAGE FROM ROOT" << std::flush;
  }
  ASSERT_TRUE(tmux_.wait_for("BROADCAST MESSAGE")) << tmux_.plain();
  tmux_.keys("C-l");
  ASSERT_TRUE(tmux::eventually([&] { return same_cells(tmux_.cells(), before); })) << tmux_.plain();
  // Ctrl+L is no key of the menu's: nothing else happened.
  tmux_.keys("Escape");
  EXPECT_EQ(rc(), "0");
  expect_terminal_given_back();
}

}  // namespace
}  // namespace talloway::testing
