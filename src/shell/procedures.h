// The procedures that the menus call, in one place. Those not built yet are
// referenced weakly, so that their menu items return at once (a null action is
// replaced by built()) until they land.
#pragma once
#include "browse/tables.h"
#include "process/procentry.h"
#include "reports/reports.h"

namespace talloway {

// Not built yet: weak references, null until their definitions are linked in.
[[gnu::weak]] void PROCENTRY();

// The procedure, or one that returns at once when it is not linked in yet.
inline void not_built_yet() {}
inline auto built(void (*procedure)()) { return procedure ? procedure : not_built_yet; }

}  // namespace talloway
