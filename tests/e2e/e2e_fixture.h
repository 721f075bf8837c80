// Shared pieces of the end-to-end tests: the sandbox (support/sandbox.h) with a data
// directory inside it, build/talloway started there in tmux, calendar dates worked
// out with std::chrono (never with the program's own date code), and printed
// report lines built column by column from the report layouts, so that a printer
// stream can be compared byte for byte.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "shell/program_options.h"
#include "domain/records.h"
#include "support/sandbox.h"
#include "support/tmux_session.h"

namespace talloway::e2e {

namespace fs = std::filesystem;
using namespace std::chrono;

// The file manager's day number of a calendar day: days since 28 December 1800.
inline std::int32_t day_no(sys_days d) {
  return static_cast<std::int32_t>((d - sys_days{year{1800} / December / 28}).count());
}

// mm/dd/yy as the program shows and prints dates: a blank for a leading zero of the
// month, two-digit day and year.
inline std::string mdy(sys_days d) {
  year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2u/%02u/%02d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()) % 100);
  return buf;
}

// The digits typed into a date field for d: mmddyy.
inline std::string typed(sys_days d) {
  std::string s = mdy(d);
  std::string out;
  for (char c : s)
    if (c != '/') out += c == ' ' ? '0' : c;
  return out;
}

// Money as printed in a field of width w: two decimals, then one sign position.
inline std::string money(double v, int w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.2f%c", w - 1, v < 0 ? -v : v, v < 0 ? '-' : ' ');
  return buf;
}

// A printed line: text put at 1-based columns, blanks between.
class Line {
 public:
  Line& at(int col, const std::string& text) {
    if (s_.size() < static_cast<std::size_t>(col - 1)) s_.resize(col - 1, ' ');
    s_.replace(col - 1, std::min(text.size(), s_.size() - (col - 1)), text);
    return *this;
  }
  // Text cut or padded to width, at col.
  Line& field(int col, const std::string& text, std::size_t width) {
    std::string t = text.substr(0, std::min(text.size(), width));
    t.resize(width, ' ');
    return at(col, t);
  }
  Line& width(std::size_t n) {
    s_.resize(n, ' ');
    return *this;
  }
  operator std::string() const { return s_; }

 private:
  std::string s_;
};

// The page footing after `used` of `body` lines: one CR, the fill line feeds, then
// three blank lines.
inline std::string footing(int used, int body) {
  return "\r" + std::string(used <= body ? body - used : 0, '\n') + "\r\n\n\n\r";
}

inline std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline long line_feeds(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

// Waits until the file holds at least n line feeds (a report written to the end).
inline bool wait_line_feeds(const fs::path& p, long n) {
  return tmux::eventually([&] { return line_feeds(file_bytes(p)) >= n; });
}

// Equal byte streams; otherwise where they part, shown with a little context.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto around = [&](const std::string& s) {
    std::size_t from = i < 40 ? 0 : i - 40;
    std::string out;
    for (char c : s.substr(from, 80)) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  };
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at byte " << i << "\n got: " << around(got)
                                       << "\nwant: " << around(want);
}

class EndToEnd : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    root_ = dir_;
    data_ = root_ / "data";
    fs::create_directories(data_);
  }

  // Starts the program in the data directory with a fixed today and the given
  // printer setting (empty: none, so reports go to PRINTER.PRN there).
  void start(tmux::TmuxSession& t, const std::string& today, const std::string& printer) {
    std::string env = "env -u TALLOWAY_PRINTER -u TALLOWAY_DB TALLOWAY_TODAY=" + today;
    if (!db_.empty()) env += " TALLOWAY_DB=" + tmux::shell_quote(db_);
    if (!printer.empty()) env += " TALLOWAY_PRINTER=" + tmux::shell_quote(printer);
    t.start(env + " " + std::string(TALLOWAY_BINARY), data_);
  }

  // Keeps the files in this PostgreSQL database instead of the data directory, for
  // the program started after and the files opened here (empty: the indexed files).
  void use_database(const std::string& conninfo) {
    db_ = conninfo;
    close_all_files();
    if (db_.empty()) {
      select_file_engine(make_indexed_engine());
      return;
    }
    std::string message;
    ASSERT_TRUE(select_storage(db_, message)) << message;
  }

  // Opens the five files in-process (the program must have ended).
  void open_files() {
    close_all_files();
    set_data_directory(data_.string());
    for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->open(), 0) << f->decl().name;
    clear_all_buffers();
  }
  void create_files() {
    close_all_files();
    set_data_directory(data_.string());
    for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
    clear_all_buffers();
  }

  fs::path root_, data_;
  std::string db_;  // the PostgreSQL database, or empty
};

}  // namespace talloway::e2e
