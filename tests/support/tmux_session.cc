// The tmux session (tmux_session.h).
#include "support/tmux_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace talloway::tmux {

// The variable only has to be set; its value, even an empty one, makes no difference. It is looked
// up on each call, and eventually calls this for its default limit.
double screen_timeout() { return std::getenv("TALLOWAY_SANITIZED") ? 15.0 : 6.0; }

// Within single quotes sh takes everything literally except the quote itself, so each one closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty string still
// yields '', which stays an argument.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Collects standard output only, up to end of file, so callers that want error text too add 2>&1.
// The command's exit status is not passed on, and a failed popen gives an empty string.
std::string run_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The predicate is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the sleep that crosses the deadline.
bool eventually(const std::function<bool()>& pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

TmuxSession::TmuxSession() {
  static int counter = 0;
  // The process id keeps test programs running side by side apart, and the counter keeps sessions
  // within one program apart.
  socket_ = "talloway_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  config_ = std::filesystem::temp_directory_path() / (socket_ + ".conf");
  status_ = std::filesystem::temp_directory_path() / (socket_ + ".status");
  // A file left under the same name would otherwise be read by exit_status as this command's
  // result.
  std::filesystem::remove(status_);
  // The temporary stream closes at the end of the statement, so the file is complete before start
  // hands it to tmux. remain-on-exit keeps the last screen readable after the command has ended.
  std::ofstream(config_) << "set -s extended-keys always\nset -s escape-time 0\n"
                            "set -g status off\nset -g default-terminal tmux-256color\n"
                            "set -g remain-on-exit on\n";
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  std::filesystem::remove(config_);
  std::filesystem::remove(status_);
}

// The shell parses args, so callers quote whatever must stay one word. tmux's error messages come
// back in the result like normal output.
std::string TmuxSession::tmux(const std::string& args) const {
  return run_output("tmux -L " + socket_ + " " + args + " 2>&1");
}

// Left unquoted so that the shell splits the blanks and tmux gets each key name as its own
// argument.
void TmuxSession::keys(const std::string& names) { tmux("send-keys " + names); }

// With -l tmux does not look up key names, so "Enter" is typed as five letters.
void TmuxSession::text(const std::string& literal) { tmux("send-keys -l " + shell_quote(literal)); }

std::string TmuxSession::display(const std::string& format) { return rstrip(tmux("display -p " + shell_quote(format))); }

std::string TmuxSession::plain() { return tmux("capture-pane -p"); }

std::vector<std::string> TmuxSession::rows() {
  std::vector<std::string> out;
  std::istringstream in(plain());
  std::string line;
  while (std::getline(in, line)) out.push_back(rstrip(line));
  // Fills up to the pane's height so that callers can index any row of the screen.
  int want = std::atoi(display("#{pane_height}").c_str());
  while (static_cast<int>(out.size()) < want) out.push_back("");
  return out;
}

std::string TmuxSession::cursor() { return display("#{cursor_flag} #{cursor_y} #{cursor_x}"); }

std::vector<std::vector<PaneCell>> TmuxSession::cells() {
  // -e keeps the colour sequences and -N the trailing blanks, so coloured blanks at a row's end
  // become cells too.
  std::string out = tmux("capture-pane -e -p -N");
  std::vector<std::vector<PaneCell>> rows;
  std::istringstream in(out);
  std::string line;
  // Declared outside the row loop because a colour set on one row stays in force on the next until
  // another sequence changes it.
  int fg = 7, bg = 0;
  bool blink = false;
  while (std::getline(in, line)) {
    std::vector<PaneCell> row;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        std::size_t j = i + 2;
        std::vector<int> params;
        int n = 0;
        bool any = false;
        while (j < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';' || line[j] == ':')) {
          if (line[j] == ';' || line[j] == ':') {
            // An empty parameter counts as 0, and the one after the last separator is added below
            // the loop, so ESC[m gives {0}, a reset, and ESC[1;31m gives {1, 31}.
            params.push_back(any ? n : 0);
            n = 0;
            any = false;
          } else {
            n = n * 10 + (line[j] - '0');
            any = true;
          }
          ++j;
        }
        params.push_back(any ? n : 0);
        if (j < line.size() && line[j] == 'm') apply_sgr(params, fg, bg, blink);
        // Steps over the final byte as well; sequences ending in something other than m are
        // dropped without making a cell.
        i = j + 1;
        continue;
      }
      // The lead byte tells the length of a UTF-8 character: 0xE2 starts three bytes, which
      // together make one cell.
      std::size_t len = 1;
      unsigned char b = static_cast<unsigned char>(line[i]);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      // Foreground in bits 0 to 3, background in bits 4 to 6, blink in bit 7: foreground 14 on
      // background 1 is 0x1E.
      row.push_back({line.substr(i, len), (blink ? 0x80 : 0) | (bg << 4) | fg});
      i += len;
    }
    rows.push_back(row);
  }
  return rows;
}

bool TmuxSession::wait_for(const std::string& text) {
  return eventually([&] { return plain().find(text) != std::string::npos; });
}

bool TmuxSession::wait_gone(const std::string& text) {
  return eventually([&] { return plain().find(text) == std::string::npos; });
}

int TmuxSession::exit_status() {
  int status = -1;
  // A failed open leaves status at -1 and polling goes on. start moves the finished file into
  // place, so a number found here is whole.
  eventually([&] {
    std::ifstream in(status_);
    return static_cast<bool>(in >> status);
  });
  return status;
}

namespace {
// O_NOCTTY keeps the test process from acquiring the pane's terminal as its controlling terminal.
int open_tty(const std::string& tty) { return ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK); }

// The parent of a process, from /proc; 0 when it is gone.
int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return 0;
  // The program name stands in parentheses and may itself contain blanks or ")", so the last one
  // is sought: "12 (a) b) S 7" leaves "S 7", parent 7.
  std::size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}
}  // namespace

int TmuxSession::unread_input() {
  int n = -1;
  const int fd = open_tty(display("#{pane_tty}"));
  // Puts -1 back if the request fails, so that 0 always means an empty queue.
  if (fd >= 0 && ::ioctl(fd, FIONREAD, &n) != 0) n = -1;
  if (fd >= 0) ::close(fd);
  return n;
}

std::string TmuxSession::tty_size() {
  struct winsize ws {};
  std::string size;
  const int fd = open_tty(display("#{pane_tty}"));
  if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0) size = std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row);
  if (fd >= 0) ::close(fd);
  return size;
}

int TmuxSession::pid_of(const std::string& binary) {
  const int pane = std::atoi(display("#{pane_pid}").c_str());
  if (pane <= 0) return 0;
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so symbolic links in binary are resolved before
  // comparing.
  const std::filesystem::path want = std::filesystem::canonical(binary, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", link_ec) != want) continue;
    const int pid = std::atoi(name.c_str());
    // Climbs from the candidate itself towards the pane's process, so the pane's own process
    // matches too. parent_of gives 0 for a vanished process, which ends the climb.
    for (int p = pid; p > 1; p = parent_of(p))
      if (p == pane) return pid;
  }
  return 0;
}

std::string kernel_wait(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string s;
  std::getline(in, s);
  // The kernel writes "0" for a process that is not waiting.
  return s == "0" ? "" : s;
}

// ANSI has red in bit 0 and blue in bit 2, the PC the reverse; those two swap while green and bit
// 3 stay. Red 1 becomes 4, and yellow 3 becomes 6.
int TmuxSession::ansi_to_pc(int a) { return (a & 0x0a) | ((a & 1) << 2) | ((a & 4) >> 2); }

void TmuxSession::apply_sgr(const std::vector<int>& p, int& fg, int& bg, bool& blink) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    int n = p[i];
    if (n == 0) { fg = 7; bg = 0; blink = false; }
    else if (n == 5) blink = true;
    else if (n == 25) blink = false;
    else if (n >= 30 && n <= 37) fg = ansi_to_pc(n - 30);
    else if (n >= 90 && n <= 97) fg = ansi_to_pc(n - 90) | 8;
    else if (n >= 40 && n <= 47) bg = ansi_to_pc(n - 40);
    else if (n == 39) fg = 7;
    else if (n == 49) bg = 0;
    else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      int c = p[i + 2];
      if (c < 16) {
        // Index 12 is bright ANSI blue: 4 maps to 1, and bit 3 makes it 9. A background loses bit
        // 3, since that place in the attribute is blink.
        int pc = ansi_to_pc(c & 7) | (c & 8);
        if (n == 38) fg = pc; else bg = pc & 7;
      }
      // Skips the 5 and the index even when the colour is not used; otherwise 38;5;5 would be
      // taken as blink.
      i += 2;
    }
  }
}

std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return rstrip(ss.str());
}

bool wait_for_file(const std::filesystem::path& p) {
  // A file holding nothing but blanks and line ends counts as still empty.
  return eventually([&] { return std::filesystem::exists(p) && !read_text_file(p).empty(); });
}

// A row outside the pane gives "", while columns past a row's end read as blanks. col must be at
// least 1.
std::string pane_text(const std::vector<std::vector<PaneCell>>& cells, int row, int col, int len) {
  std::string s;
  if (row < 1 || row > static_cast<int>(cells.size())) return s;
  const auto& r = cells[row - 1];
  for (int c = col; c < col + len; ++c) s += c <= static_cast<int>(r.size()) ? r[c - 1].ch : " ";
  return s;
}

int pane_attr(const std::vector<std::vector<PaneCell>>& cells, int row, int col) {
  if (row < 1 || row > static_cast<int>(cells.size())) return -1;
  const auto& r = cells[row - 1];
  // Past the row's end the default grey on black is reported; -1 is kept for a row that does not
  // exist.
  return col <= static_cast<int>(r.size()) ? r[col - 1].attr : 0x07;
}

void TmuxSession::start(const std::string& command, const std::filesystem::path& dir, int cols, int rows) {
  // The path is quoted for the pane's shell, then the whole line again for the shell that runs
  // tmux, so $? is expanded only in the pane. Writing to .new and renaming keeps exit_status from
  // seeing a half-written file.
  std::string cmd = "tmux -L " + socket_ + " -f " + config_.string() + " new-session -d -x " +
                    std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
                    shell_quote(dir.string()) + " " +
                    shell_quote("env -u COLORTERM -u NO_COLOR -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 " + command + "; echo $? > " +
                                shell_quote(status_.string()) + ".new && mv " +
                                shell_quote(status_.string()) + ".new " +
                                shell_quote(status_.string())) +
                    " 2>&1";
  std::string out = run_output(cmd);
  // A detached new-session prints nothing on success, so any output is an error. The assertion
  // leaves only start, not the calling test.
  ASSERT_EQ(out, "") << cmd;
}

}  // namespace talloway::tmux
