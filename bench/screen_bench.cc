// Screen benchmark: 10,000 scripted keys moving the bar in the reports menu (the
// whole program runs: PLX, the title, the main menu, RPTMENU), with every refresh
// sent through the terminal renderer. Prints the CPU time and the bytes written to
// the terminal per key, side by side with a peer that redraws the whole screen at
// every refresh (what a terminal layer without a cell diff sends).
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/terminal_render.h"
#include "screen/window.h"
#include "shell/program.h"

namespace talloway {
namespace {

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Cells written by a stretch of terminal output: characters outside escape sequences.
std::uint64_t cells_in(const std::string& out) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7e && out[i + 1] != '[')) ++i;
      ++i;
    } else if ((b & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

class BenchConsole : public Console {
 public:
  explicit BenchConsole(std::vector<int> keys) : keys_(std::move(keys)) {}
  void present(const CellScreen& screen) override {
    out_.clear();
    double t0 = cpu_seconds();
    diff_.render(screen, out_);
    diff_cpu_ += cpu_seconds() - t0;
    diff_bytes_ += out_.size();
    diff_cells_ += cells_in(out_);
    out_.clear();
    full_.invalidate();
    t0 = cpu_seconds();
    full_.render(screen, out_);
    full_cpu_ += cpu_seconds() - t0;
    full_bytes_ += out_.size();
    full_cells_ += cells_in(out_);
    ++presents_;
  }
  int read_key() override { return next_ < keys_.size() ? keys_[next_++] : KEY_CTRL_ESC; }
  int peek_key() override { return next_ < keys_.size() ? keys_[next_] : 0; }
  void beep(int) override { ++beeps_; }
  bool take_break() override { return false; }

  std::vector<int> keys_;
  std::size_t next_ = 0;
  TerminalRenderer diff_, full_;
  std::string out_;
  std::uint64_t diff_bytes_ = 0, full_bytes_ = 0, diff_cells_ = 0, full_cells_ = 0;
  double diff_cpu_ = 0, full_cpu_ = 0;
  int presents_ = 0, beeps_ = 0;
};

}  // namespace
}  // namespace talloway

int main() {
  using namespace talloway;
  constexpr int kMenuKeys = 10000;
  std::vector<int> keys = {KEY_ENTER, 'f', KEY_ENTER};  // title, then the reports menu
  const int cycle[] = {KEY_TAB, KEY_TAB, KEY_RIGHT, KEY_DOWN, KEY_LEFT, KEY_SHIFT_TAB, KEY_UP, 'k'};
  for (int i = 0; i < kMenuKeys; ++i) keys.push_back(cycle[i % 8]);
  keys.push_back(KEY_CTRL_ESC);  // back to the main menu
  keys.push_back(KEY_CTRL_ESC);  // and out

  auto dir = std::filesystem::temp_directory_path() / ("talloway_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto start_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  set_today(day_number(2024, 3, 5));

  BenchConsole con(keys);
  set_console(&con);
  reset_screen();
  double t0 = cpu_seconds();
  int code = run_plx();
  double total = cpu_seconds() - t0;
  close_all_files();
  set_console(nullptr);
  std::filesystem::current_path(start_dir);
  std::filesystem::remove_all(dir);
  if (code != 0 || con.next_ != keys.size()) {
    std::fprintf(stderr, "the session did not run as scripted (exit %d, %zu of %zu keys)\n", code,
                 con.next_, keys.size());
    return 1;
  }
  double per_key = 1.0 / static_cast<double>(keys.size());
  std::printf("%zu keys (%d menu moves), %d refreshes, whole session %.3f s CPU (%.1f us per key)\n",
              keys.size(), kMenuKeys, con.presents_, total, total * per_key * 1e6);
  std::printf("%-34s %14s %14s\n", "", "cell diff", "full redraw");
  std::printf("%-34s %14.1f %14.1f\n", "bytes to the terminal per key",
              static_cast<double>(con.diff_bytes_) * per_key, static_cast<double>(con.full_bytes_) * per_key);
  std::printf("%-34s %14.1f %14.1f\n", "cells written per key",
              static_cast<double>(con.diff_cells_) * per_key, static_cast<double>(con.full_cells_) * per_key);
  std::printf("%-34s %14.2f %14.2f\n", "render CPU per key (us)", con.diff_cpu_ * per_key * 1e6,
              con.full_cpu_ * per_key * 1e6);
  std::printf("%-34s %14llu %14llu\n", "bytes in all",
              static_cast<unsigned long long>(con.diff_bytes_), static_cast<unsigned long long>(con.full_bytes_));
  return 0;
}
