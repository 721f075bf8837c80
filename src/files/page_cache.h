// A cache of fixed-size pages of one file, with clock (second chance) replacement.
// Key files use it write-back (changed pages are written when evicted or flushed);
// data files use it as a read cache kept up to date by write_through.
//
// Invariant: a pointer returned by get() stays valid until the next trim() or clear();
// get() never evicts, so an operation may hold several pages at once. Callers trim
// between operations.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "files/os_file.h"

namespace talloway {

class PageCache {
 public:
  // on_load checks a page just read from the file (it may end the program);
  // before_write completes a page about to be written (a checksum).
  using Hook = std::function<void(std::uint32_t page, std::uint8_t* data)>;

  PageCache(OsFile& file, std::uint32_t page_size, Hook on_load = {}, Hook before_write = {});

  // The page, read from the file when it is not in the cache (bytes past the end of
  // the file read as zeros).
  std::uint8_t* get(std::uint32_t page);
  // As get(), and the page will be written back.
  std::uint8_t* get_for_write(std::uint32_t page);
  // A page that is new: zeros, not read from the file, to be written back.
  std::uint8_t* create(std::uint32_t page);

  // Brings cached pages in line with bytes just written to the file at offset.
  void write_through(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  // As write_through, and pages that the bytes cover whole are taken into the cache
  // (written data is likely to be read again soon; no read of the file is needed).
  void write_allocate(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void flush();               // writes every changed page, in page order
  void clear();               // forgets every page without writing
  void trim();                // evicts down to the capacity, writing changed pages
  void set_capacity(std::size_t pages) { capacity_ = pages < 8 ? 8 : pages; }
  std::size_t capacity() const { return capacity_; }
  std::uint32_t page_size() const { return page_size_; }

 private:
  struct Frame {
    std::uint32_t page = 0;
    bool used = false;
    bool dirty = false;
    std::unique_ptr<std::uint8_t[]> data;
  };
  Frame& frame_for(std::uint32_t page, bool load);
  void write_frame(Frame& f);

  OsFile& file_;
  std::uint32_t page_size_;
  Hook on_load_, before_write_;
  std::vector<Frame> frames_;      // page data never moves: frames own it
  std::vector<std::uint8_t> refs_;  // the clock's reference bits, by frame
  std::vector<std::uint32_t> free_;
  // Page number to frame number + 1 (0: not cached), grown as pages are met.
  std::vector<std::uint32_t> index_;
  std::uint32_t lookup(std::uint32_t page) const { return page < index_.size() ? index_[page] : 0; }
  std::vector<std::uint8_t*> direct_;  // page number to its data, for the hit path
  std::size_t used_ = 0;
  std::size_t hand_ = 0;
  std::size_t capacity_ = 1024;
};

}  // namespace talloway
