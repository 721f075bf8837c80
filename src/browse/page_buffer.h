// The page buffer of an open browse table: one entry per filled row, in row order
// (entry 1 is the top row). An entry keeps a copy of the record's shown fields and
// key fields, at their places in the record buffer, and the record's number.
// Invariant: the table never holds more than one page (it drops an entry from the
// other end as soon as it holds more than the page size).
#pragma once
#include <array>
#include <cstdint>
#include <deque>

#include "browse/table_def.h"

namespace talloway {

struct PageEntry {
  std::array<unsigned char, kEntryBytes> image{};
  std::int32_t record = 0;
};

class PageBuffer {
 public:
  void clear() { entries_.clear(); }
  int size() const { return static_cast<int>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  // i from 1 to size().
  const PageEntry& at(int i) const { return entries_[static_cast<std::size_t>(i - 1)]; }
  void append(const PageEntry& e) { entries_.push_back(e); }
  void insert_front(const PageEntry& e) { entries_.push_front(e); }
  void delete_first() { entries_.pop_front(); }
  void delete_last() { entries_.pop_back(); }

 private:
  std::deque<PageEntry> entries_;
};

}  // namespace talloway
