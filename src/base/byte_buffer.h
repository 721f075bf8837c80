// A growable run of bytes for data laid down piece by piece on a hot path (a batch of a
// pipeline): extend() hands out room at the end without clearing it first, as a
// std::string's resize would, and the buffer keeps its room when cleared, so a buffer
// reused from batch to batch allocates only while it grows.
//
// Invariants: size() <= capacity; the bytes [0, size()) are what was written; extend's
// room holds whatever it held before until the caller writes it (the caller writes all
// of it before the bytes are read).
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace talloway {

class ByteBuffer {
 public:
  // n bytes of room at the end, now part of the buffer; valid until the next growth.
  char* extend(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void append(const void* bytes, std::size_t n) {
    if (n != 0) std::memcpy(extend(n), bytes, n);
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void clear() { size_ = 0; }
  // Room for at least n bytes in all, so that the extends up to there do not grow it.
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n - size_);
  }
  std::size_t capacity() const { return capacity_; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  // Seldom (a buffer grows only until it holds its largest batch): kept out of the
  // callers' way.
  [[gnu::noinline, gnu::cold]] void grow(std::size_t n) {
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
    if (capacity < size_ + n) capacity = size_ + n;
    std::unique_ptr<char[]> bytes(new char[capacity]);  // for the new room: no clearing
    if (size_ != 0) std::memcpy(bytes.get(), data_.get(), size_);
    data_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace talloway
