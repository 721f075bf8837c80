// The program's entry: settings, the batch commands and the key viewer, then the
// interactive program on the terminal, which is given back as it was found on every
// way out.
#include "shell/program.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "reports/printer.h"
#include "screen/fatal_report.h"
#include "screen/window.h"
#include "screen/console.h"
#include "screen/terminal.h"
#include "screen/terminal_keys.h"
#include "shell/batch.h"
#include "shell/program_options.h"

namespace talloway {
namespace {

// Written by the fatal error report, in the data directory.
constexpr const char* kDiagnosticFile = "/TALLOWAY.ERR";

std::vector<std::string> open_file_names() {
  std::vector<std::string> names;
  for (ManagedFile* f : ALL_FILES)
    if (f->is_open()) names.push_back(std::string(f->decl().name) + ".DAT");
  return names;
}

}  // namespace

int run_plx_and_close() {
  int code = 0;
  try {
    code = run_plx();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
  }
  // Closing writes what is still held (key pages, the data files' clean flags): on a
  // full disk that ends through the fatal path too, which must not escape here. The
  // files it left open are then closed without writing (the fatal path stopped all
  // writes); the next start-up finds them not closed cleanly and rebuilds their keys.
  try {
    close_all_files();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
    close_all_files();
  }
  return code;
}

int program_main(int argc, char** argv) {
  std::string message;
  if (!load_today_setting(message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 2;
  }
  ProgramOptions options;
  if (!read_program_options(argc, argv, options, message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 2;
  }
  if (options.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }
  if (!options.data_dir.empty()) set_data_directory(options.data_dir);
  if (!select_storage(options.db, message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 2;
  }
  argc = static_cast<int>(options.rest.size());
  argv = options.rest.data();
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (arg == "--keys") return run_key_viewer();
    return batch_main(argc, argv);
  }
  // The printer destination is a setting read once, before any screen shows.
  load_printer_setting();
  std::unique_ptr<TerminalConsole> terminal = TerminalConsole::open(message, options.no_color);
  if (!terminal) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 1;
  }
  set_console(terminal.get());
  reset_screen();
  install_fatal_report({data_directory() + kDiagnosticFile, open_file_names});
  // The database server lost: the stop box asks whether to try again.
  set_retry_handler([](const FatalReport& r) {
    // Two lines of the box: libpq's "connection to server on socket ... failed:
    // reason" is cut to its reason when longer.
    std::string detail = r.os_text;
    std::size_t failed = detail.rfind("failed: ");
    if (detail.size() > 2 * 46 && failed != std::string::npos) detail = "cannot connect: " + detail.substr(failed + 8);
    return program_stop_retry("LOST THE CONNECTION TO THE DATABASE", detail);
  });
  // A statement not answered for a while: the same box, Enter waits on.
  set_wait_handler([](int seconds, bool) {
    return program_stop_retry("WAITING FOR THE DATABASE SERVER",
                              "It has not answered for " + std::to_string(seconds) + " seconds", "wait");
  });
  int code = run_plx_and_close();
  set_wait_handler(nullptr);
  set_retry_handler(nullptr);
  terminal->restore();
  set_console(nullptr);
  // The report drawn on the full screen is gone with it: repeat it where it stays.
  if (code == 255)
    for (const std::string& line : last_fatal_report()) std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}

}  // namespace talloway
