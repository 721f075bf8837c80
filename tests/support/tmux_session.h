// The program driven in a real terminal: a tmux server of its own (a unique -L socket
// and a config with extended keys and no escape delay), one session of a given size
// running a shell command in a directory, keys sent to it, and its screen read back
// as plain rows or as cells of text and PC colour attribute (capture-pane -e). The
// command's shell writes its exit status to a file of the session's own when it ends
// (tmux can mark a pane dead before it has collected the status). Nothing here
// touches the default tmux server.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talloway::tmux {

// Seconds to wait for a screen; the sanitizer build starts and draws more slowly.
double screen_timeout();

std::string shell_quote(const std::string& s);

std::string run_output(const std::string& cmd);

std::string rstrip(std::string s);

// Polls pred until it holds or the screen timeout passes.
bool eventually(const std::function<bool()>& pred, double seconds = screen_timeout());

// One cell of a captured pane: its character (UTF-8) and PC attribute.
struct PaneCell {
  std::string ch = " ";
  int attr = 0x07;
};

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string tmux(const std::string& args) const;
  // Starts the session running command (through sh) in dir, cols x rows. COLORTERM and
  // NO_COLOR are taken out of the environment so that colours come back as the 16 PC
  // colours, and the locale is a UTF-8 one, as the terminal tmux gives.
  void start(const std::string& command, const std::filesystem::path& dir, int cols = 80,
             int rows = 25);
  // Keys by tmux's names (Enter, Escape, Down, NPage, F10, C-x ...), separated by blanks.
  void keys(const std::string& names);
  // Characters typed as they are.
  void text(const std::string& literal);
  std::string display(const std::string& format);
  std::string plain();

  // The pane's rows, trailing blanks cut, always as many as the pane has.
  std::vector<std::string> rows();
  // The cursor as "visible row col", 0-based as tmux counts.
  std::string cursor();

  // The pane as cells, from capture-pane -e (SGR colours mapped back to PC numbers).
  std::vector<std::vector<PaneCell>> cells();

  // Waits until the plain screen contains text (or no longer does); false on timeout.
  bool wait_for(const std::string& text);
  bool wait_gone(const std::string& text);

  // Waits for the command to end; its exit status, or -1 when it is still running.
  int exit_status();

  // The bytes typed that the program in the pane has not read yet (its terminal's
  // input queue), and the terminal's size as the program reads it ("80x25"); -1 and
  // "" when the terminal cannot be asked.
  int unread_input();
  std::string tty_size();
  // The process in the pane (its command or one of that command's descendants)
  // running the program file `binary`; 0 when there is none.
  int pid_of(const std::string& binary);

 private:
  static int ansi_to_pc(int a);
  static void apply_sgr(const std::vector<int>& p, int& fg, int& bg, bool& blink);

  std::string socket_;
  std::filesystem::path config_;
  std::filesystem::path status_;  // the command's exit status, once it has ended
};

// Where in the kernel a process waits ("anon_pipe_write", "do_select" ...); "" when
// it runs or is gone.
std::string kernel_wait(int pid);

// A text file a pane command wrote (its result), final line ends cut.
std::string read_text_file(const std::filesystem::path& p);

// Waits for a pane command's result file to appear with something in it; false on
// timeout.
bool wait_for_file(const std::filesystem::path& p);

// The cells' characters from col, len cells (1-based), joined.
std::string pane_text(const std::vector<std::vector<PaneCell>>& cells, int row, int col, int len);
int pane_attr(const std::vector<std::vector<PaneCell>>& cells, int row, int col);

}  // namespace talloway::tmux
