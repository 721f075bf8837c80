// Hands the browse tables to the forms as their look-ups (forms/lookup_tables.h).
#include "browse/tables.h"
#include "forms/lookup_tables.h"

namespace talloway {

void register_lookup_tables() {
  LookupTables& tables = lookup_tables();
  tables.equipment = MASTFIL;
  tables.schedules = MAINTFILE;
  tables.descriptions = DESCRFILE;
  tables.locations = LOCTABL;
}

}  // namespace talloway
