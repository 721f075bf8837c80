// Calendar dates as the file manager's day numbers (days since 28 December 1800, so
// that 1 January 1801 is day 4), worked out with std::chrono: an oracle independent
// of the program's own date code.
#pragma once
#include <cstdint>

namespace talloway::testing {

std::int32_t chrono_day(int y, unsigned m, unsigned d);

}  // namespace talloway::testing
