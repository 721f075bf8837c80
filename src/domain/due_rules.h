// The maintenance-due selection: which schedules count as due by DUEDATE, by their
// next date (a day number), reading forward and reading backward through the key.
// Forward reading keeps the lower limit LOWDATE (31 December 1979); backward reading
// has none, so it also finds schedules with no next date or one before 1980.
#pragma once
#include <cstdint>

namespace talloway {

bool due_forward(std::int32_t next);
bool due_backward(std::int32_t next);

}  // namespace talloway
