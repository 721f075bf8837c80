// The tables' remembered bar rows (table_rows.h).
#include "browse/table_rows.h"

namespace talloway {

TableRows g_table_rows;

void reset_table_rows() { g_table_rows = TableRows{}; }

}  // namespace talloway
