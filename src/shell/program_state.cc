// reset_program_state (program_state.h): each layer's globals, from the top down, so
// that files are closed before the settings they were opened with change. The file
// system in use (base/env.h) is not among them: it is installed and put back by its
// owner (ScopedEnv), which outlives the runs it serves.
#include "shell/program_state.h"

#include "base/clock.h"
#include "base/error.h"
#include "base/fatal.h"
#include "browse/table_rows.h"
#include "browse/tables.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "files/file_engine.h"
#include "forms/lookup_tables.h"
#include "reports/device_error.h"
#include "reports/printer.h"
#include "screen/console.h"
#include "screen/fatal_report.h"
#include "screen/window.h"

namespace talloway {

void reset_program_state() {
  // The procedures' layers.
  set_printer(nullptr);
  set_device_error_prompt(nullptr);
  reset_table_rows();
  lookup_tables() = LookupTables{};
  register_lookup_tables();
  // The screen.
  reset_screen();
  set_console(nullptr);
  forget_fatal_report();
  // The files and their buffers.
  if (step_open()) abandon_step();
  close_all_files();
  set_data_directory(".");
  clear_all_buffers();
  reset_shared_variables();
  // The base.
  set_error(0);
  reset_today();
  install_default_fatal_handler();
  set_retry_handler(nullptr);
}

}  // namespace talloway
