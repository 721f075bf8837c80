// Page cache with clock replacement (see page_cache.h).
#include "files/page_cache.h"

#include <algorithm>
#include <cstring>

namespace talloway {

// Keeps pages of one file in reusable frames, found by page number through index_ (slot plus one,
// 0 for absent) and direct_ (the data pointer, for the short way in get). The two tables change
// together. Changed pages are only marked dirty; flush or trim writes them, after before_write_
// has seen them. Loading does not evict, so the cache may exceed capacity_ until trim is called,
// and page pointers stay good until trim or clear.
PageCache::PageCache(OsFile& file, std::uint32_t page_size, Hook on_load, Hook before_write)
    : file_(file), page_size_(page_size), on_load_(std::move(on_load)), before_write_(std::move(before_write)) {}

PageCache::Frame& PageCache::frame_for(std::uint32_t page, bool load) {
  std::uint32_t at = lookup(page);
  if (at != 0) {
    refs_[at - 1] = 1;
    return frames_[at - 1];
  }
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(frames_.size());
    frames_.emplace_back();
    frames_.back().data.reset(new std::uint8_t[page_size_]);
    refs_.push_back(0);
  }
  Frame* f = &frames_[slot];
  if (load) {
    std::size_t got = file_.read_at(std::uint64_t(page) * page_size_, f->data.get(), page_size_);
    if (got < page_size_) std::memset(f->data.get() + got, 0, page_size_ - got);
    if (on_load_) {
      try {
        on_load_(page, f->data.get());
      } catch (...) {
        // The tables and used_ are still untouched here, so returning the slot is all the undoing
        // needed.
        free_.push_back(slot);  // a page that failed its check is not kept
        throw;
      }
    }
  } else {
    std::memset(f->data.get(), 0, page_size_);
  }
  f->page = page;
  f->used = true;
  f->dirty = false;
  if (page >= index_.size()) {
    // At least doubling keeps growth rare when pages come in order: with 100 entries, page 100
    // gives 200 entries, page 500 gives 501.
    std::size_t n = std::max<std::size_t>(std::size_t(page) + 1, index_.size() * 2);
    index_.resize(n, 0);
    direct_.resize(n, nullptr);
  }
  index_[page] = slot + 1;
  direct_[page] = f->data.get();
  refs_[slot] = 1;
  ++used_;
  return *f;
}

std::uint8_t* PageCache::get(std::uint32_t page) {
  if (page < direct_.size()) {
    if (std::uint8_t* p = direct_[page]) {
      refs_[index_[page] - 1] = 1;
      return p;
    }
  }
  return frame_for(page, true).data.get();
}

// The page is marked when handed out, not when changed. After a flush has cleared the mark,
// further changes need a new call, or they are not written.
std::uint8_t* PageCache::get_for_write(std::uint32_t page) {
  Frame& f = frame_for(page, true);
  f.dirty = true;
  return f.data.get();
}

std::uint8_t* PageCache::create(std::uint32_t page) {
  if (std::uint32_t at = lookup(page); at != 0) {
    Frame& f = frames_[at - 1];
    std::memset(f.data.get(), 0, page_size_);
    f.dirty = true;
    return f.data.get();
  }
  Frame& f = frame_for(page, false);
  f.dirty = true;
  return f.data.get();
}

// Updates only cached copies and leaves their dirty marks alone; the file itself is not written
// here.
void PageCache::write_through(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (used_ == 0) return;
  std::uint64_t end = offset + n;
  for (std::uint64_t p = offset / page_size_; p * page_size_ < end; ++p) {
    std::uint32_t at = p < index_.size() ? index_[p] : 0;
    if (at == 0) continue;
    std::uint64_t ps = p * page_size_;
    // With 4096-byte pages, 200 bytes at offset 4000 put 96 bytes at the end of page 0 and 104 at
    // the start of page 1.
    std::uint64_t from = std::max(ps, offset), to = std::min(ps + page_size_, end);
    std::memcpy(frames_[at - 1].data.get() + (from - ps), data + (from - offset), to - from);
  }
}

void PageCache::write_allocate(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  std::uint64_t end = offset + n;
  for (std::uint64_t p = offset / page_size_; p * page_size_ < end; ++p) {
    std::uint64_t ps = p * page_size_;
    std::uint64_t from = std::max(ps, offset), to = std::min(ps + page_size_, end);
    std::uint32_t at = lookup(static_cast<std::uint32_t>(p));
    if (at == 0) {
      // An absent page is added only when the data covers it whole, as its other bytes would be
      // unknown, and while there is room. It stays unmarked, so flush will not write it.
      if (from != ps || to != ps + page_size_ || used_ >= capacity_) continue;
      Frame& f = frame_for(static_cast<std::uint32_t>(p), false);
      std::memcpy(f.data.get(), data + (from - offset), page_size_);
      continue;
    }
    std::memcpy(frames_[at - 1].data.get() + (from - ps), data + (from - offset), to - from);
  }
}

void PageCache::write_frame(Frame& f) {
  // The hook gets the frame's own buffer, so what it changes there goes into the file.
  if (before_write_) before_write_(f.page, f.data.get());
  file_.write_at(std::uint64_t(f.page) * page_size_, f.data.get(), page_size_);
  f.dirty = false;
}

void PageCache::flush() {
  std::vector<Frame*> dirty;
  for (auto& f : frames_)
    if (f.used && f.dirty) dirty.push_back(&f);
  std::sort(dirty.begin(), dirty.end(), [](Frame* a, Frame* b) { return a->page < b->page; });
  for (Frame* f : dirty) write_frame(*f);
}

// Dirty pages are dropped unwritten; call flush first to keep them.
void PageCache::clear() {
  frames_.clear();
  refs_.clear();
  free_.clear();
  index_.clear();
  direct_.clear();
  used_ = 0;
  hand_ = 0;
}

void PageCache::trim() {
  if (used_ <= capacity_) return;
  // One round may only clear reference marks and the next evicts, so three rounds are a sufficient
  // bound. With capacity 2 and three marked frames, the hand at 0 clears all three, wraps and
  // evicts frame 0.
  std::size_t guard = frames_.size() * 3;
  while (used_ > capacity_ && guard-- > 0) {
    if (hand_ >= frames_.size()) hand_ = 0;
    Frame& f = frames_[hand_];
    if (f.used) {
      if (refs_[hand_]) {
        refs_[hand_] = 0;
      } else {
        if (f.dirty) write_frame(f);
        index_[f.page] = 0;
        direct_[f.page] = nullptr;
        f.used = false;
        free_.push_back(static_cast<std::uint32_t>(hand_));
        --used_;
      }
    }
    ++hand_;
  }
}

}  // namespace talloway
