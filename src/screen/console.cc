// The one screen model and the console in use.
#include "screen/console.h"

#include <cstdlib>

namespace talloway {
namespace {
Console* g_console = nullptr;
}

CellScreen& the_screen() {
  static CellScreen screen;
  return screen;
}

Console& console() {
  if (!g_console) std::abort();  // set_console() is called before any screen work
  return *g_console;
}

void set_console(Console* c) { g_console = c; }

}  // namespace talloway
