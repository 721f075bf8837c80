// The shared memory variables with their start-up values.
#include "domain/shared_vars.h"

namespace talloway {

std::int16_t ACTION = 0;
Str<30> MESSAGE;
std::int16_t PAGENO = 0;
std::int16_t LINENO = 0;
Str<1> REPLY;
std::int32_t DUEDATE = 0;
Str<15> SAVEREF;
std::int32_t LOWDATE = 65381;

void reset_shared_variables() {
  ACTION = 0;
  MESSAGE.clear();
  PAGENO = 0;
  LINENO = 0;
  REPLY.clear();
  DUEDATE = 0;
  SAVEREF.clear();
  LOWDATE = 65381;
}

}  // namespace talloway
