// Day numbers by std::chrono (calendar.h).
#include "support/calendar.h"

#include <chrono>

namespace talloway::testing {

std::int32_t chrono_day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<std::int32_t>(
      (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1800} / December / 28}).count());
}

}  // namespace talloway::testing
