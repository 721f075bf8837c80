// The row each table's bar stands on, kept from one call of the table to the next (the
// list field's index variable, 1 = the first row of the page), for the six tables.
// Each table names its own member; reset_table_rows puts all back on the first row, as
// at the start of a run.
#pragma once
#include <cstdint>

namespace talloway {

struct TableRows {
  std::uint8_t equipment = 1;     // MASTFIL
  std::uint8_t schedules = 1;     // MAINTFILE
  std::uint8_t entries = 1;       // MAINTENTRY
  std::uint8_t descriptions = 1;  // DESCRFILE
  std::uint8_t locations = 1;     // LOCTABL
  std::uint8_t due = 1;           // DSPTABDUE
};

extern TableRows g_table_rows;

void reset_table_rows();

}  // namespace talloway
