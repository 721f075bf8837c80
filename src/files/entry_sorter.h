// EntrySorter: puts fixed-width byte strings (key entries) into memcmp order in
// bounded memory, for the bulk writing of key files (BUILD, the import's load).
//
// Entries are gathered in batches of half the given budget; a full batch is sorted
// on a thread of its own while the next one fills (one at a time: its run is written
// when the next is full, or at the end), and written as one run to an unnamed
// temporary file in the given directory (gone with the process, whatever happens to
// it). Entries that come in order are not sorted, and their batch is written at once.
// finish() sorts what is left; from then on next() hands back every entry once, in
// order, merging the runs through one read buffer each, and rewind() starts the walk
// again. Equal entries come back side by side, in no particular order among
// themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace talloway {

class EntrySorter {
 public:
  // width: bytes per entry; budget: bytes of memory to use at most (a floor applies);
  // temp_dir: where runs go when the entries do not fit.
  EntrySorter(std::uint32_t width, std::size_t budget, std::string temp_dir);
  ~EntrySorter();
  EntrySorter(const EntrySorter&) = delete;
  EntrySorter& operator=(const EntrySorter&) = delete;

  // REQUIRES: finish() not called yet.
  void add(const std::uint8_t* entry);
  void finish();
  // REQUIRES: finish() called. Copies the next entry to out; false after the last.
  bool next(std::uint8_t* out);
  void rewind();

  std::uint32_t width() const;
  std::uint64_t count() const;  // entries added
  std::size_t runs() const;     // runs written to the temporary file

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The memory a sorter of the file manager's bulk writes may use.
constexpr std::size_t kSortBudget = 1u << 20;

}  // namespace talloway
