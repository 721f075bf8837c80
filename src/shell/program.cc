// The program's entry: settings, the batch commands and the key viewer, then the
// interactive program on the terminal, which is given back as it was found on every
// way out.
#include "shell/program.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "files/clock.h"
#include "files/fatal.h"
#include "screen/console.h"
#include "screen/terminal.h"
#include "screen/terminal_keys.h"
#include "shell/batch.h"

namespace talloway {

int program_main(int argc, char** argv) {
  std::string message;
  if (!load_today_setting(message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 2;
  }
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (arg == "--keys") return run_key_viewer();
    return batch_main(argc, argv);
  }
  std::unique_ptr<TerminalConsole> terminal = TerminalConsole::open(message);
  if (!terminal) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 1;
  }
  set_console(terminal.get());
  // Until the report is drawn on the screen itself: give the terminal back first so
  // that the report printed to stderr can be read.
  TerminalConsole* t = terminal.get();
  FatalHandler previous = set_fatal_handler([t](const FatalReport& r) {
    t->restore();
    std::fprintf(stderr, "%s\nERROR CODE: %d %s\nDOS ERROR : %d %s\n", r.what.c_str(), r.code,
                 r.code_text.c_str(), r.os_error, r.os_text.c_str());
  });
  int code = 0;
  try {
    code = run_plx();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
  }
  terminal->restore();
  set_fatal_handler(previous);
  set_console(nullptr);
  return code;
}

}  // namespace talloway
