// Page cache with clock replacement (see page_cache.h).
#include "files/page_cache.h"

#include <algorithm>
#include <cstring>

namespace talloway {

PageCache::PageCache(OsFile& file, std::uint32_t page_size, Hook on_load, Hook before_write)
    : file_(file), page_size_(page_size), on_load_(std::move(on_load)), before_write_(std::move(before_write)) {}

PageCache::Frame& PageCache::frame_for(std::uint32_t page, bool load) {
  if (page == last_page_ && last_frame_) {
    last_frame_->ref = true;
    return *last_frame_;
  }
  auto it = index_.find(page);
  Frame* f;
  if (it != index_.end()) {
    f = frames_[it->second].get();
  } else {
    std::uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(frames_.size());
      frames_.push_back(std::make_unique<Frame>());
      frames_.back()->data.reset(new std::uint8_t[page_size_]);
    }
    f = frames_[slot].get();
    f->page = page;
    f->used = true;
    f->dirty = false;
    index_.emplace(page, slot);
    ++used_;
    if (load) {
      std::size_t got = file_.read_at(std::uint64_t(page) * page_size_, f->data.get(), page_size_);
      if (got < page_size_) std::memset(f->data.get() + got, 0, page_size_ - got);
      if (on_load_) on_load_(page, f->data.get());
    } else {
      std::memset(f->data.get(), 0, page_size_);
    }
  }
  f->ref = true;
  last_page_ = page;
  last_frame_ = f;
  return *f;
}

std::uint8_t* PageCache::get(std::uint32_t page) { return frame_for(page, true).data.get(); }

std::uint8_t* PageCache::get_for_write(std::uint32_t page) {
  Frame& f = frame_for(page, true);
  f.dirty = true;
  return f.data.get();
}

std::uint8_t* PageCache::create(std::uint32_t page) {
  auto it = index_.find(page);
  if (it != index_.end()) {
    Frame& f = *frames_[it->second];
    std::memset(f.data.get(), 0, page_size_);
    f.dirty = true;
    return f.data.get();
  }
  Frame& f = frame_for(page, false);
  f.dirty = true;
  return f.data.get();
}

void PageCache::write_through(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (index_.empty()) return;
  std::uint64_t end = offset + n;
  for (std::uint64_t p = offset / page_size_; p * page_size_ < end; ++p) {
    auto it = index_.find(static_cast<std::uint32_t>(p));
    if (it == index_.end()) continue;
    std::uint64_t ps = p * page_size_;
    std::uint64_t from = std::max(ps, offset), to = std::min(ps + page_size_, end);
    std::memcpy(frames_[it->second]->data.get() + (from - ps), data + (from - offset), to - from);
  }
}

void PageCache::write_frame(Frame& f) {
  if (before_write_) before_write_(f.page, f.data.get());
  file_.write_at(std::uint64_t(f.page) * page_size_, f.data.get(), page_size_);
  f.dirty = false;
}

void PageCache::flush() {
  std::vector<Frame*> dirty;
  for (auto& f : frames_)
    if (f->used && f->dirty) dirty.push_back(f.get());
  std::sort(dirty.begin(), dirty.end(), [](Frame* a, Frame* b) { return a->page < b->page; });
  for (Frame* f : dirty) write_frame(*f);
}

void PageCache::clear() {
  frames_.clear();
  free_.clear();
  index_.clear();
  used_ = 0;
  hand_ = 0;
  last_page_ = 0xffffffffu;
  last_frame_ = nullptr;
}

void PageCache::trim() {
  if (used_ <= capacity_) return;
  last_page_ = 0xffffffffu;
  last_frame_ = nullptr;
  std::size_t guard = frames_.size() * 3;
  while (used_ > capacity_ && guard-- > 0) {
    if (hand_ >= frames_.size()) hand_ = 0;
    Frame& f = *frames_[hand_];
    if (f.used) {
      if (f.ref) {
        f.ref = false;
      } else {
        if (f.dirty) write_frame(f);
        index_.erase(f.page);
        f.used = false;
        free_.push_back(static_cast<std::uint32_t>(hand_));
        --used_;
      }
    }
    ++hand_;
  }
}

}  // namespace talloway
