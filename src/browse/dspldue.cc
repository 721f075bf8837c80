// DSPLDUE: the maintenance-due date prompt. Asks for DUEDATE (required, kept for the
// rest of the run), then shows DSPTABDUE with ACTION 2; leaving the table leaves the
// prompt too.
#include "browse/tables.h"
#include "domain/shared_vars.h"
#include "screen/accept_loop.h"
#include "screen/window_items.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr auto kItems = date_prompt_items("MAINTENANCE DUE DATE", 15, var(DUEDATE), -1, 0x10);
constexpr ScreenDef kScreen{7, 44, 0x1e, 0, kItems.span()};

void show_due_table() {
  ACTION = 2;
  DSPTABDUE();
}

}  // namespace

void DSPLDUE() { run_prompt({kScreen, show_due_table}); }

}  // namespace talloway
