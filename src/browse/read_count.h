// A count of the records the browse tables have read (NEXT, PREVIOUS, GET) since the
// program started: what the benchmark reports per operation to show that paging,
// scrolling and locating cost the same on any size of file.
#pragma once
#include <cstdint>

namespace talloway {

std::uint64_t browse_records_read();

}  // namespace talloway
