// External sort of fixed-width entries (entry_sorter.h): sorted runs on an unnamed
// temporary file, merged through a small heap.
#include "files/entry_sorter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/signals_blocked.h"
#include "files/os_file.h"

namespace talloway {
namespace {

constexpr const char* kSortFileName = "TALLOWAY.SRT";
constexpr std::size_t kMinBudget = 256u << 10;
constexpr std::size_t kWriteChunk = 1u << 20;

// memcmp order of two entries of width w, eight bytes at a time (entries are short:
// a library call costs more than the comparison).
inline bool entry_less(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t w) {
  std::uint32_t i = 0;
  for (; i + 8 <= w; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  for (; i < w; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

std::uint64_t prefix_of(const std::uint8_t* e, std::uint32_t w) {
  std::uint64_t p = 0;
  for (std::uint32_t k = 0; k < 8; ++k) p = (p << 8) | (k < w ? e[k] : 0);
  return p;
}

}  // namespace

struct EntrySorter::Impl {
  struct Item {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  struct Run {
    std::uint64_t offset = 0, count = 0;
  };
  // Reading one run during the merge.
  struct Reader {
    std::uint64_t next_offset = 0, left = 0;  // entries not yet read into buf
    std::vector<std::uint8_t> buf;
    std::size_t at = 0, end = 0;  // bytes of buf
  };

  // Entries gathered, and their items: sorted, the items give the entries' order.
  struct Batch {
    std::vector<std::uint8_t> entries;
    std::vector<Item> items;
  };

  std::uint32_t w;
  std::size_t budget;
  std::string dir;
  std::size_t capacity;  // entries a batch holds before it becomes a run
  Batch filling;         // the entries being added
  // The batch before it, sorted on a thread of its own while the next one fills
  // (sorting is most of a run's cost), then written as a run here.
  Batch sorting;
  std::thread sorter;
  bool sorted_waiting = false;  // sorting holds a batch whose run is still to be written
  std::uint64_t added = 0;
  bool finished = false;
  // Every entry so far came in order (none less than the one before): nothing to
  // sort, and the runs follow one another, so the walk reads them one after another.
  bool in_order = true;
  std::vector<std::uint8_t> last;  // the entry added last

  OsFile file;
  std::uint64_t file_end = 0;
  std::vector<Run> runs;

  // The walk: either the in-memory items (no runs) or a merge of the runs.
  std::size_t mem_pos = 0;
  std::vector<Reader> readers;
  std::vector<std::uint32_t> heap;  // readers with an entry at hand, smallest first

  Impl(std::uint32_t width, std::size_t b, std::string d)
      : w(width), budget(std::max(b, kMinBudget)), dir(std::move(d)) {
    // Two batches at a time (one filling, one sorting) share the budget.
    capacity = std::max<std::size_t>(1, budget / 2 / (w + sizeof(Item)));
  }
  ~Impl() {
    if (sorter.joinable()) sorter.join();
  }

  bool less(const std::uint8_t* a, const std::uint8_t* b) const { return entry_less(a, b, w); }

  static void sort_batch(Batch& batch, std::uint32_t width) {
    const std::uint8_t* base = batch.entries.data();
    std::sort(batch.items.begin(), batch.items.end(), [base, width](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (width <= 8) return false;
      return entry_less(base + std::size_t(a.index) * width + 8, base + std::size_t(b.index) * width + 8,
                        width - 8);
    });
  }

  void open_file() {
    if (file.is_open()) return;
    if (int err = file.open_unnamed(dir)) fatal_error(kSortFileName, code_for_errno(err), err);
    file.set_name(kSortFileName);
  }

  // The sorted batch waiting, if any, written as its run (its sort waited for).
  void write_sorted() {
    if (sorter.joinable()) sorter.join();
    if (!sorted_waiting) return;
    sorted_waiting = false;
    write_run(sorting);
  }

  // The full batch becomes a run. In order, it is written at once. Else it is sorted
  // on the sorter thread while the next batch fills here, and written when that one
  // is full or at the end (sorted here where no thread can be had).
  void spill() {
    if (filling.items.empty()) return;
    write_sorted();
    if (in_order) {
      write_run(filling);
      return;
    }
    std::swap(filling, sorting);
    sorted_waiting = true;
    try {
      const SignalsBlocked blocked;
      sorter = std::thread([this] { sort_batch(sorting, w); });
      return;
    } catch (const std::system_error&) {
    }
    sort_batch(sorting, w);
    write_sorted();
  }

  // Appends batch b, in its items' order, to the file as one run; b is left empty.
  void write_run(Batch& b) {
    open_file();
    Run r{file_end, b.items.size()};
    std::vector<std::uint8_t> out;
    out.reserve(std::min<std::size_t>(kWriteChunk + w, b.items.size() * w));
    for (const Item& it : b.items) {
      const std::uint8_t* e = &b.entries[std::size_t(it.index) * w];
      out.insert(out.end(), e, e + w);
      if (out.size() >= kWriteChunk) {
        file.write_at(file_end, out.data(), out.size());
        file_end += out.size();
        out.clear();
      }
    }
    if (!out.empty()) file.write_at(file_end, out.data(), out.size());
    file_end += out.size();
    runs.push_back(r);
    b.entries.clear();
    b.items.clear();
  }

  bool fill(Reader& r) {
    if (r.left == 0) return false;
    std::size_t n = std::min<std::uint64_t>(r.left, r.buf.size() / w);
    std::size_t bytes = n * w;
    if (file.read_at(r.next_offset, r.buf.data(), bytes) != bytes) fatal_error(kSortFileName, 31, EIO);
    r.next_offset += bytes;
    r.left -= n;
    r.at = 0;
    r.end = bytes;
    return true;
  }
  const std::uint8_t* head(std::uint32_t i) const { return &readers[i].buf[readers[i].at]; }

  void sift_down(std::size_t i) {
    for (;;) {
      std::size_t l = 2 * i + 1, s = i;
      if (l < heap.size() && less(head(heap[l]), head(heap[s]))) s = l;
      if (l + 1 < heap.size() && less(head(heap[l + 1]), head(heap[s]))) s = l + 1;
      if (s == i) return;
      std::swap(heap[i], heap[s]);
      i = s;
    }
  }

  void start_walk() {
    mem_pos = 0;
    if (runs.empty()) return;
    if (in_order) {
      // One reader, taken along the runs in turn: they lie in order in the file.
      readers.resize(1);
      Reader& r = readers[0];
      r.buf.resize(std::max<std::size_t>(w, std::min<std::size_t>(budget, 1u << 20) / w * w));
      r.next_offset = 0;
      r.left = file_end / w;
      r.at = r.end = 0;
      heap.clear();
      if (fill(r)) heap.push_back(0);
      return;
    }
    std::size_t per = budget / runs.size();
    per = std::max<std::size_t>(w, std::min<std::size_t>(per, 1u << 20) / w * w);
    readers.resize(runs.size());
    heap.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      Reader& r = readers[i];
      r.buf.resize(per);
      r.next_offset = runs[i].offset;
      r.left = runs[i].count;
      r.at = r.end = 0;
      if (fill(r)) heap.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = heap.size(); i-- > 0;) sift_down(i);
  }

  bool next(std::uint8_t* out) {
    if (runs.empty()) {
      if (mem_pos >= filling.items.size()) return false;
      std::memcpy(out, &filling.entries[std::size_t(filling.items[mem_pos++].index) * w], w);
      return true;
    }
    if (heap.empty()) return false;
    Reader& r = readers[heap[0]];
    std::memcpy(out, &r.buf[r.at], w);
    r.at += w;
    if (r.at >= r.end && !fill(r)) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(0);
    return true;
  }
};

EntrySorter::EntrySorter(std::uint32_t width, std::size_t budget, std::string temp_dir)
    : impl_(std::make_unique<Impl>(width, budget, std::move(temp_dir))) {}
EntrySorter::~EntrySorter() = default;

void EntrySorter::add(const std::uint8_t* entry) {
  Impl& m = *impl_;
  Impl::Batch& b = m.filling;
  if (b.items.size() >= m.capacity) m.spill();
  if (b.entries.empty()) {
    b.entries.reserve(m.capacity * m.w);
    b.items.reserve(m.capacity);
  }
  if (m.in_order) {
    if (m.added > 0 && entry_less(entry, m.last.data(), m.w)) m.in_order = false;
    else m.last.assign(entry, entry + m.w);
  }
  std::size_t at = b.entries.size();
  b.entries.insert(b.entries.end(), entry, entry + m.w);
  b.items.push_back({prefix_of(entry, m.w), static_cast<std::uint32_t>(at / m.w)});
  ++m.added;
}

void EntrySorter::finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  m.write_sorted();
  if (!m.in_order) Impl::sort_batch(m.filling, m.w);
  if (!m.runs.empty()) {
    // Every entry to the file, so that the read buffers of the merge have the memory.
    if (!m.filling.items.empty()) m.write_run(m.filling);
    m.filling = Impl::Batch{};
    m.sorting = Impl::Batch{};
  }
  m.start_walk();
}

bool EntrySorter::next(std::uint8_t* out) { return impl_->next(out); }
void EntrySorter::rewind() { impl_->start_walk(); }
std::uint32_t EntrySorter::width() const { return impl_->w; }
std::uint64_t EntrySorter::count() const { return impl_->added; }
std::size_t EntrySorter::runs() const { return impl_->runs.size(); }

}  // namespace talloway
