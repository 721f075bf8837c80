// The file manager tests' record helpers (files_fixture.h).
#include "files_fixture.h"

#include "support/seed.h"

namespace talloway::testing {

std::int32_t add_trn(const std::string& mastno, const std::string& descno, const std::string& ref) {
  return add_record(Entry{.mastno = mastno, .descno = descno, .ref = ref}, kMayBeRefused);
}

std::int32_t add_loc(const std::string& name) { return add_record(Location{.locate = name}, kMayBeRefused); }

}  // namespace talloway::testing
