// The look-up tables' registry (see lookup_tables.h).
#include "forms/lookup_tables.h"

namespace talloway {

LookupTables& lookup_tables() {
  static LookupTables tables;
  return tables;
}

}  // namespace talloway
