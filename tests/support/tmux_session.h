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
inline double screen_timeout() { return std::getenv("TALLOWAY_SANITIZED") ? 15.0 : 6.0; }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline std::string run_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

inline std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Polls pred until it holds or the screen timeout passes.
inline bool eventually(const std::function<bool()>& pred, double seconds = screen_timeout()) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

// One cell of a captured pane: its character (UTF-8) and PC attribute.
struct PaneCell {
  std::string ch = " ";
  int attr = 0x07;
};

class TmuxSession {
 public:
  TmuxSession() {
    static int counter = 0;
    socket_ = "talloway_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    config_ = std::filesystem::temp_directory_path() / (socket_ + ".conf");
    status_ = std::filesystem::temp_directory_path() / (socket_ + ".status");
    std::filesystem::remove(status_);
    std::ofstream(config_) << "set -s extended-keys always\nset -s escape-time 0\n"
                              "set -g status off\nset -g default-terminal tmux-256color\n"
                              "set -g remain-on-exit on\n";
  }
  ~TmuxSession() {
    tmux("kill-server");
    std::filesystem::remove(config_);
    std::filesystem::remove(status_);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string tmux(const std::string& args) const {
    return run_output("tmux -L " + socket_ + " " + args + " 2>&1");
  }
  // Starts the session running command (through sh) in dir, cols x rows. COLORTERM is
  // taken out of the environment so that colours come back as the 16 PC colours.
  void start(const std::string& command, const std::filesystem::path& dir, int cols = 80,
             int rows = 25) {
    std::string cmd = "tmux -L " + socket_ + " -f " + config_.string() + " new-session -d -x " +
                      std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
                      shell_quote(dir.string()) + " " +
                      shell_quote("env -u COLORTERM " + command + "; echo $? > " +
                                  shell_quote(status_.string()) + ".new && mv " +
                                  shell_quote(status_.string()) + ".new " +
                                  shell_quote(status_.string())) +
                      " 2>&1";
    std::string out = run_output(cmd);
    ASSERT_EQ(out, "") << cmd;
  }
  // Keys by tmux's names (Enter, Escape, Down, NPage, F10, C-x ...), separated by blanks.
  void keys(const std::string& names) { tmux("send-keys " + names); }
  // Characters typed as they are.
  void text(const std::string& literal) { tmux("send-keys -l " + shell_quote(literal)); }
  std::string display(const std::string& format) { return rstrip(tmux("display -p " + shell_quote(format))); }
  std::string plain() { return tmux("capture-pane -p"); }

  // The pane's rows, trailing blanks cut, always as many as the pane has.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::istringstream in(plain());
    std::string line;
    while (std::getline(in, line)) out.push_back(rstrip(line));
    int want = std::atoi(display("#{pane_height}").c_str());
    while (static_cast<int>(out.size()) < want) out.push_back("");
    return out;
  }
  // The cursor as "visible row col", 0-based as tmux counts.
  std::string cursor() { return display("#{cursor_flag} #{cursor_y} #{cursor_x}"); }

  // The pane as cells, from capture-pane -e (SGR colours mapped back to PC numbers).
  std::vector<std::vector<PaneCell>> cells() {
    std::string out = tmux("capture-pane -e -p -N");
    std::vector<std::vector<PaneCell>> rows;
    std::istringstream in(out);
    std::string line;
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
          i = j + 1;
          continue;
        }
        std::size_t len = 1;
        unsigned char b = static_cast<unsigned char>(line[i]);
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        row.push_back({line.substr(i, len), (blink ? 0x80 : 0) | (bg << 4) | fg});
        i += len;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Waits until the plain screen contains text (or no longer does); false on timeout.
  bool wait_for(const std::string& text) {
    return eventually([&] { return plain().find(text) != std::string::npos; });
  }
  bool wait_gone(const std::string& text) {
    return eventually([&] { return plain().find(text) == std::string::npos; });
  }

  // Waits for the command to end; its exit status, or -1 when it is still running.
  int exit_status() {
    int status = -1;
    eventually([&] {
      std::ifstream in(status_);
      return static_cast<bool>(in >> status);
    });
    return status;
  }

 private:
  static int ansi_to_pc(int a) { return (a & 0x0a) | ((a & 1) << 2) | ((a & 4) >> 2); }
  static void apply_sgr(const std::vector<int>& p, int& fg, int& bg, bool& blink) {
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
          int pc = ansi_to_pc(c & 7) | (c & 8);
          if (n == 38) fg = pc; else bg = pc & 7;
        }
        i += 2;
      }
    }
  }

  std::string socket_;
  std::filesystem::path config_;
  std::filesystem::path status_;  // the command's exit status, once it has ended
};

// A text file a pane command wrote (its result), final line ends cut.
inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return rstrip(ss.str());
}

// Waits for a pane command's result file to appear with something in it; false on
// timeout.
inline bool wait_for_file(const std::filesystem::path& p) {
  return eventually([&] { return std::filesystem::exists(p) && !read_text_file(p).empty(); });
}

// The cells' characters from col, len cells (1-based), joined.
inline std::string pane_text(const std::vector<std::vector<PaneCell>>& cells, int row, int col, int len) {
  std::string s;
  if (row < 1 || row > static_cast<int>(cells.size())) return s;
  const auto& r = cells[row - 1];
  for (int c = col; c < col + len; ++c) s += c <= static_cast<int>(r.size()) ? r[c - 1].ch : " ";
  return s;
}
inline int pane_attr(const std::vector<std::vector<PaneCell>>& cells, int row, int col) {
  if (row < 1 || row > static_cast<int>(cells.size())) return -1;
  const auto& r = cells[row - 1];
  return col <= static_cast<int>(r.size()) ? r[col - 1].attr : 0x07;
}

}  // namespace talloway::tmux
