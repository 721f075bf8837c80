// The look-up tables the forms call to pick a record (equipment, schedule, description,
// location). The tables live in the layer above the forms and open the forms
// themselves, so they are reached through this registry, which the tables fill in
// before any form runs (register_lookup_tables, browse/tables.h). A form that calls an
// entry still empty gets the fatal report: it is a fault of the program's start.
#pragma once

namespace talloway {

struct LookupTables {
  void (*equipment)() = nullptr;     // MASTFIL
  void (*schedules)() = nullptr;     // MAINTFILE
  void (*descriptions)() = nullptr;  // DESCRFILE
  void (*locations)() = nullptr;     // LOCTABL
};

// The registry; filled once at start-up.
LookupTables& lookup_tables();

}  // namespace talloway
