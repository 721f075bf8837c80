// The fatal error report: what the program shows and writes when a failure ends it
// (files/fatal.h). The report is drawn over the whole screen in light grey on black:
// the date and time, what failed, "ERROR CODE:" with the error number and its text,
// "DOS ERROR :" with the system's error number and its text (for the database
// server's message "DATABASE  :" and the message). A diagnostic file gets
// the same lines and the list of the files that were open. The program then ends
// with exit code 255 (end_program), so the terminal is left as it was found.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/fatal.h"

namespace talloway {

struct FatalReportSetup {
  std::string diagnostic_path;                        // e.g. <data directory>/TALLOWAY.ERR
  std::function<std::vector<std::string>()> open_files;  // names of the open files
};

// The report's lines as drawn (the first lines of the diagnostic file too).
std::vector<std::string> fatal_report_lines(const FatalReport& report);

// Draws the report, shows the screen, writes the diagnostic file and ends the
// program with exit code 255.
[[noreturn]] void show_fatal_report(const FatalReport& report, const FatalReportSetup& setup);

// Installs show_fatal_report with this setup as the program's fatal handler.
void install_fatal_report(FatalReportSetup setup);

// The lines of the last report shown in this run (empty when none), so that the
// program's entry can repeat them on the terminal after leaving the full screen.
const std::vector<std::string>& last_fatal_report();
// Forgets the last report (the state at the start of a run).
void forget_fatal_report();

}  // namespace talloway
