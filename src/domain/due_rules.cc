// The maintenance-due selection rules (due_rules.h).
#include "domain/due_rules.h"

#include "domain/shared_vars.h"

namespace talloway {

bool due_forward(std::int32_t next) {
  if (DUEDATE > LOWDATE) return next > LOWDATE && next <= DUEDATE;
  return next <= DUEDATE || next > LOWDATE;
}

bool due_backward(std::int32_t next) { return next <= DUEDATE; }

}  // namespace talloway
