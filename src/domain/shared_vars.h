// The shared memory variables through which procedures pass requests and dates.
// ACTION stands alone; the other seven form one group. Start-up values: ACTION 0,
// MESSAGE blank, PAGENO 0, LINENO 0, REPLY blank, DUEDATE 0 (today once the title
// screen has run), SAVEREF blank, LOWDATE 65381 (31 December 1979), never changed.
#pragma once
#include <cstdint>

#include "base/text.h"

namespace talloway {

extern std::int16_t ACTION;   // 1 add, 2 change, 3 delete, 4 select, 0 done
extern Str<30> MESSAGE;
extern std::int16_t PAGENO;
extern std::int16_t LINENO;
extern Str<1> REPLY;
extern std::int32_t DUEDATE;  // day number
extern Str<15> SAVEREF;
extern std::int32_t LOWDATE;  // day number, 65381

// Puts every shared variable back to its start-up value.
void reset_shared_variables();

}  // namespace talloway
