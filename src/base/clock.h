// The system clock as the program sees it: today's date as a day number, and the
// time of day for reports. TALLOWAY_TODAY=YYYY-MM-DD fixes today for the whole run
// (tests and demonstrations); tests may also fix it in-process.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace talloway {

std::int32_t today();
std::tm local_now();  // date and time now (the date part follows today())

// Fixes today (nullopt: the system clock again).
void set_today(std::optional<std::int32_t> day);
// Reads TALLOWAY_TODAY; false with a message when it is set but malformed.
bool load_today_setting(std::string& message);
// Back to the start of a run: no day fixed, TALLOWAY_TODAY read again at the next use.
void reset_today();

}  // namespace talloway
