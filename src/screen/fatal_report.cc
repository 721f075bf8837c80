// The fatal error report on the screen and in the diagnostic file.
#include "screen/fatal_report.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/clock.h"
#include "screen/console.h"
#include "screen/screen_state.h"
#include "screen/window.h"

namespace talloway {
namespace {

// The static local is built on first use and is the one store that show_fatal_report fills and
// last_fatal_report reads.
std::vector<std::string>& last_report() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

std::vector<std::string> fatal_report_lines(const FatalReport& r) {
  std::tm t = local_now();
  char when[64];
  // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 at 09:07:02 gives "03/05/24
  // 09:07:02".
  std::snprintf(when, sizeof when, "%02d/%02d/%02d  %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
  std::vector<std::string> lines;
  lines.push_back(when);
  lines.push_back(r.what);
  lines.push_back("ERROR CODE: " + std::to_string(r.code) + " " + r.code_text);
  if (r.from_server) lines.push_back("DATABASE  : " + r.os_text);
  else lines.push_back("DOS ERROR : " + std::to_string(r.os_error) + " " + r.os_text);
  return lines;
}

void show_fatal_report(const FatalReport& report, const FatalReportSetup& setup) {
  std::vector<std::string> lines = fatal_report_lines(report);
  // Kept before anything else happens, because end_program does not return here.
  last_report() = lines;
  CellScreen& s = the_screen();
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.at(r, c) = Cell{' ', 0x07};
  s.cursor_visible = false;
  int row = 2;
  for (const auto& l : lines) {
    // Text starts in column 3 and is clipped to the width less 4: on 80 columns, 76 characters end
    // at column 78. The four lines land on rows 2, 4, 6 and 8.
    screen_detail::put_text(row, 3, std::string_view(l).substr(0, kScreenCols - 4), 0x07);
    row += 2;
  }
  refresh();

  if (!setup.diagnostic_path.empty()) {
    // Truncation leaves only the newest report; if the file cannot be opened, the program still
    // ends with 255.
    std::ofstream out(setup.diagnostic_path, std::ios::trunc);
    if (out) {
      for (const auto& l : lines) out << l << '\n';
      out << "OPEN FILES:\n";
      // Calling an empty std::function would throw, so without a callback the heading stands
      // alone.
      if (setup.open_files)
        for (const auto& f : setup.open_files()) out << "  " << f << '\n';
    }
  }
  end_program(255);
}

void install_fatal_report(FatalReportSetup setup) {
  set_fatal_handler([setup](const FatalReport& r) { show_fatal_report(r, setup); });
}

const std::vector<std::string>& last_fatal_report() { return last_report(); }
void forget_fatal_report() { last_report().clear(); }

}  // namespace talloway
