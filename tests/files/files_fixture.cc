// The file manager tests' record helpers (files_fixture.h).
#include "files_fixture.h"

namespace talloway::testing {

std::int32_t add_trn(const std::string& mastno, const std::string& descno, const std::string& ref) {
  TRANS.clear();
  TRN.MASTNO = mastno;
  TRN.DESCNO = descno;
  TRN.REF = ref;
  return TRANS.add() == 0 ? TRANS.pointer() : 0;
}

std::int32_t add_loc(const std::string& name) {
  LOCATES.clear();
  LOC.LOCATE = name;
  return LOCATES.add() == 0 ? LOCATES.pointer() : 0;
}

}  // namespace talloway::testing
