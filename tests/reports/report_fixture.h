// The fixture of the report tests: the headless session (support/session.h, whose
// console can hold type-ahead keys back for a number of keyboard checks), the
// printer sent to memory, today fixed at 20 December 2026, and (for the reports that
// read files) the five files created empty.
//
// Expected byte streams are written out by hand from the band tables with the
// helpers below (a line of blanks with texts at 1-based columns, and the fixed
// heading and footing conventions), never produced by the code under test.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/fatal.h"
#include "base/fault_env.h"
#include "files/file_engine.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "reports/device_error.h"
#include "reports/printer.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/session.h"
#include "support/seed.h"

namespace talloway::testing {

// A screen row as text; code page 437 characters above 127 show as '#'.
inline std::string screen_row(const CellScreen& s, int row) {
  std::string t;
  for (int c = 1; c <= kScreenCols; ++c) {
    unsigned char ch = s.at(row, c).ch;
    t += ch >= 0x80 ? '#' : static_cast<char>(ch);
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// A line of `len` blanks with each text written at its 1-based column.
inline std::string L(int len, std::initializer_list<std::pair<int, std::string>> items = {}) {
  std::string s(static_cast<std::size_t>(len), ' ');
  for (const auto& [col, text] : items) s.replace(static_cast<std::size_t>(col - 1), text.size(), text);
  EXPECT_EQ(s.size(), static_cast<std::size_t>(len)) << "a test line runs past its length";
  return s;
}
// Text right-aligned in a field of `width` (a money or count figure written by hand,
// sign position included: R(10, "12.50 ")).
inline std::string R(int width, const std::string& s) {
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}
inline std::string rule(int n) { return std::string(static_cast<std::size_t>(n), '='); }

// An 8-line page heading: three blank lines, the title line, a blank line, two column
// heading lines and the rule.
inline std::string heading8(const std::string& title, const std::string& h1,
                            const std::string& h2, const std::string& r) {
  return "\n\n\n\r" + title + "\n\n\r" + h1 + "\n\r" + h2 + "\n\r" + r + "\r\n\r";
}
// A 7-line page heading: one column heading line.
inline std::string heading7(const std::string& title, const std::string& h1, const std::string& r) {
  return "\n\n\n\r" + title + "\n\n\r" + h1 + "\n\r" + r + "\r\n\r";
}
// The page footing after `fill` empty body lines.
inline std::string footing(int fill) {
  return "\r" + std::string(static_cast<std::size_t>(fill), '\n') + "\r\n\n\n\r";
}
// A body band of text lines (LF CR between them, CR LF CR at the end).
inline std::string band(std::initializer_list<std::string> lines, bool blank_before = false,
                        bool blank_after = false) {
  std::string s = blank_before ? "\n\r" : "";
  bool first = true;
  for (const std::string& l : lines) {
    if (!first) s += "\n\r";
    s += l;
    first = false;
  }
  return s + (blank_after ? "\r\n\n\r" : "\r\n\r");
}
inline const char kReset[] = "\r";

// What a printer that overstrikes puts on paper: CR returns to column 1, LF moves one
// line down, a later non-blank character replaces what was there, blanks erase
// nothing. Lines come back without trailing blanks.
inline std::vector<std::string> overstrike(const std::string& stream) {
  std::vector<std::string> paper(1);
  std::size_t row = 0, col = 0;
  for (char c : stream) {
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row >= paper.size()) paper.resize(row + 1);
    } else {
      std::string& line = paper[row];
      if (line.size() <= col) line.resize(col + 1, ' ');
      if (c != ' ') line[col] = c;
      ++col;
    }
  }
  for (std::string& l : paper)
    while (!l.empty() && l.back() == ' ') l.pop_back();
  return paper;
}

// A file's bytes as they are (empty when it is missing).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A printer that accepts `budget` bytes, then fails the next `times` writes with err
// (after taking what is left of the budget), then accepts everything again: a
// printer that runs out of paper and is seen to. It is a file in a directory of its
// own, faulted through the test Env, and looks like a device (written band by band)
// unless gathered is set (a regular file, whose output is gathered in blocks).
class FailingPrinter {
 public:
  FailingPrinter(std::size_t budget, int err, int times = 1 << 30, bool gathered = false) {
    char tmpl[] = "/tmp/talloway-printer-fault-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    path_ = dir_ + "/PRN";
    if (!gathered) faults_.pretend_devices(path_);
    faults_.byte_budget(path_, budget, err, times);
    set_printer_destination(path_);
  }
  ~FailingPrinter() {
    set_printer(std::make_unique<MemorySink>());
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  FailingPrinter(const FailingPrinter&) = delete;
  FailingPrinter& operator=(const FailingPrinter&) = delete;
  std::string bytes() const { return slurp(path_); }
  long failures() const { return faults_.failures(); }

 private:
  std::string dir_, path_;
  FaultEnv faults_;
  ScopedEnv scoped_{faults_};
};

inline std::size_t count_of(const std::string& s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

class ReportTest : public HeadlessSession {
 protected:
  void SetUp() override {
    HeadlessSession::SetUp();
    set_today(day_number(2026, 12, 20));
    auto sink = std::make_unique<MemorySink>();
    out = sink.get();
    set_printer(std::move(sink));
  }

  // The five files created empty.
  void use_files() { create_files(); }

  // Records with every field given, in the order of the file's fields (support/seed.h).
  static void add_entry(const char* mastno, const char* name, const char* descno,
                        const char* mdesc, std::int32_t dat, const char* ref, double cost) {
    add_record(Entry{mastno, name, descno, mdesc, dat, ref, cost});
  }
  static void add_schedule(const char* mastno, const char* descno, const char* name,
                           const char* mdesc, int interval, std::int32_t last,
                           std::int32_t next, double lascost, double costodat) {
    add_record(Schedule{.mastno = mastno, .descno = descno, .name = name, .mdesc = mdesc, .interval = interval,
                        .last = last, .next = next, .lascost = lascost, .costodat = costodat});
  }
  static void add_equipment(const char* mastno, const char* location, const char* name,
                            const char* serno, const char* purdat, const char* purfm,
                            double cost, double depr, const char* other) {
    add_record(Equipment{mastno, location, name, serno, purdat, purfm, cost, depr, other});
  }
  static void add_description(const char* descno, const char* text) {
    add_record(Description{.descno = descno, .text = text});
  }
  static void add_location(const char* name) { add_record(Location{.locate = name}); }

  MemorySink* out = nullptr;
};

inline std::int32_t D(int y, int m, int d) { return day_number(y, m, d); }

}  // namespace talloway::testing
