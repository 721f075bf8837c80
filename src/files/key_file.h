// A key file NAME.Knn: the entries of one key, each the folded key value followed by
// the record number as 4 big-endian bytes, so that memcmp orders entries by (key
// value, record number) and every entry is distinct and of the same width.
//
// The file starts with a header page recording the key's shape (entry width, key
// length, uniqueness, its number and a fingerprint of the declaration it belongs to)
// and the data file generation the key file matches (the crash stamp, data_file.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talloway {

struct KeyShape {
  std::uint32_t key_length = 0;  // bytes of the key value
  std::uint32_t key_number = 0;  // 0 for K01
  bool unique = false;
  std::uint64_t fingerprint = 0;  // of the file's declaration and this key
  std::uint32_t entry_width() const { return key_length + 4; }
};

class KeyFile {
 public:
  KeyFile();
  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // 0; 46 when the file is missing or carries another generation; 38 when it is not
  // a valid key file for this shape; 5 and other errno-derived codes.
  int open(const std::string& path, const KeyShape& shape, std::uint64_t generation, bool read_only);
  // Writes a key file holding the given entries (sorted, count × entry width bytes),
  // afresh in place through the directory's log (the caller commits it with the data
  // file's changes), or without a log through a temporary name and rename; then it is
  // open. Fatal on failure.
  void build(const std::string& path, const KeyShape& shape, std::uint64_t generation,
             const std::vector<std::uint8_t>& sorted_entries);
  // As build, with the entries handed over one at a time, in order, by next (which
  // copies one to out, false when there are no more); count says how many there are.
  // Memory stays small whatever the count.
  using EntrySource = std::function<bool(std::uint8_t* out)>;
  void build(const std::string& path, const KeyShape& shape, std::uint64_t generation,
             std::uint64_t count, const EntrySource& next);
  void close();
  bool is_open() const;

  void insert(const std::uint8_t* entry);
  // As insert, but false (and nothing changed) when another entry holds the same key
  // value (the first key_length bytes).
  bool insert_unique(const std::uint8_t* entry);
  bool erase(const std::uint8_t* entry);  // false when absent
  // Forward: the first entry >= probe (> when !inclusive). Backward: the last entry
  // <= probe (< when !inclusive). probe is entry_width bytes. False when none.
  bool seek_forward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out);
  bool seek_backward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out);
  bool first(std::uint8_t* out);
  bool last(std::uint8_t* out);
  std::uint64_t entry_count() const;
  // Advances on every insert and erase (cursors use it to notice changes).
  std::uint64_t changes() const;

  // Writes every changed page and the header with this generation, and syncs.
  void flush(std::uint64_t generation);
  // Removes every entry.
  void clear();
  // The key file was found not to agree with its data file: its header is made to
  // carry no generation, so that the next OPEN asks for a rebuild.
  void invalidate();
  // Pages that may be kept in memory: this fraction of the file, at least a floor.
  void set_cache_fraction(double fraction);

  // Checks the key file at path as it stands (through the directory's log for a
  // reader) without ending the program on damage: the header, every page's checksum
  // and kind, the tree (each page reached once, at the right depth, entries and
  // separators in order, leaves chained in order, the counts). Every entry is handed
  // to each in order as the tree is walked. Each problem goes to problem. Returns 0
  // when the file could be read (problems or not), else the code of OPEN: 46 missing
  // or another generation, 38 a header that is not valid, other errno codes; then
  // problem has been told why.
  static int verify(const std::string& path, const KeyShape& shape, std::uint64_t generation,
                    const std::function<void(const std::uint8_t* entry)>& each,
                    const std::function<void(const std::string& what)>& problem);

  // Reading ahead on other threads (read_ahead.h), while nothing changes the file (a
  // session that only reads). Pages are read past the cache, from any thread, and
  // checked as every page read is (checksum, kind, count), but a page that fails gives
  // a false answer instead of ending the program.
  //
  // The leaf pages in key order, from the one where seek_forward(probe, ...) starts
  // (the leaf whose range holds probe) to the last: true when every inner page on the
  // way read and checked sound, else false with the leaves found before the first
  // that did not.
  bool leaf_pages(const std::uint8_t* probe, std::vector<std::uint32_t>& leaves) const;
  // Leaf page p into page (kKeyPage bytes): its entry count, or -1 when it cannot be
  // read, is not a leaf or fails its checks.
  int read_leaf(std::uint32_t p, std::uint8_t* page) const;
  static constexpr std::uint32_t kKeyPage = 4096;
  // Entry i of a leaf page, the next leaf in key order (0 after the last).
  static const std::uint8_t* leaf_entry(const std::uint8_t* page, std::uint32_t i, std::uint32_t width);
  static std::uint32_t next_leaf(const std::uint8_t* page);
  std::uint32_t leaf_capacity() const;  // entries a leaf holds at most

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace talloway
