// PLX: the main procedure. White on black, a blank screen, the files opened, then
// the main menu; when the menu returns the program ends normally.
#include "browse/tables.h"
#include "domain/records.h"
#include "screen/window.h"
#include "shell/program.h"
#include "shell/shell.h"

namespace talloway {

int run_plx() {
  register_lookup_tables();
  set_colours(7, 0);
  blank();
  G_OPENFILES();
  unset_colours();
  MAIN_MENU();
  return 0;
}

}  // namespace talloway
