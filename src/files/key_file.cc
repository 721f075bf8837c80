// Key file as a B+tree of 4096-byte pages on disk, read and written through a page
// cache (page_cache.h).
//
// Page 0 is the header (key shape, generation, root page, height, page count, entry
// count, checksum). Every other page is a node: a type byte (1 leaf, 2 inner), an
// entry count, for leaves the next and previous leaf, the body, and a checksum in its
// last 8 bytes. A leaf holds sorted entries; an inner node holds child 0 followed by
// (separator, child) pairs, child i covering the entries from separator i up to the
// next separator. Deletion leaves under-full (even empty) leaves in place; BUILD
// writes a compact tree. Every page read is checked (checksum, type, counts, page
// numbers, order of what a search returns): damage ends the program naming the key
// file with code 38, never a crash or an endless walk.
#include "files/key_file.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/env.h"
#include "base/error.h"
#include "files/os_file.h"
#include "files/page_cache.h"
#include "files/transaction_internal.h"
#include "files/wal.h"

namespace talloway {
namespace {

constexpr char kMagic[16] = {'T', 'A', 'L', 'L', 'O', 'W', 'A', 'Y', '-', 'K', 'E', 'Y', '\r', '\n', 0x1a, 0};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kBody = 16;
constexpr std::uint32_t kSum = kPage - 8;
constexpr std::uint8_t kLeaf = 1, kInner = 2;
constexpr std::uint32_t kMaxHeight = 40;
constexpr std::size_t kDefaultCachePages = 16384;

std::string base_name(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

inline std::uint16_t count_of(const std::uint8_t* d) { return bytes::get_u16(d + 2); }
inline void set_count(std::uint8_t* d, std::uint32_t n) { bytes::put_u16(d + 2, static_cast<std::uint16_t>(n)); }
inline std::uint32_t next_of(const std::uint8_t* d) { return bytes::get_u32(d + 4); }
inline std::uint32_t prev_of(const std::uint8_t* d) { return bytes::get_u32(d + 8); }
inline void set_next(std::uint8_t* d, std::uint32_t p) { bytes::put_u32(d + 4, p); }
inline void set_prev(std::uint8_t* d, std::uint32_t p) { bytes::put_u32(d + 8, p); }

// memcmp of two entries, 8 bytes at a time (entries are short; a library call and
// byte loop cost more than the comparison).
inline int compare(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t w) {
  std::uint32_t i = 0;
  for (; i + 8 <= w; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < w; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void seal(std::uint32_t, std::uint8_t* d) { bytes::put_u64(d + kSum, bytes::checksum(d, kSum)); }

}  // namespace

struct KeyFile::Impl {
  OsFile file;
  std::string path;
  KeyShape shape;
  std::uint32_t w = 0;         // entry width
  std::uint32_t leaf_cap = 0;  // entries per leaf
  std::uint32_t inner_cap = 0;  // separators per inner node
  std::uint32_t root = 0, height = 0, page_count = 0;
  std::uint64_t entries = 0;
  std::uint64_t changes = 0;
  double cache_fraction = 0;
  std::unique_ptr<PageCache> cache;
  std::vector<std::uint8_t> scratch;
  // The header page as this session last wrote it (empty: not written, or unknown).
  std::vector<std::uint8_t> written_header;

  // A page found damaged ends the program; first the header is made to carry no
  // generation, so that the next OPEN asks for a rebuild instead of meeting the same
  // damage again.
  [[noreturn]] void damaged() {
    invalidate();
    fatal_error(file.name(), kInvalidKeyFile, 0);
  }
  void invalidate() {
    g_files_poisoned = true;
    written_header.clear();
    if (!read_only && file.is_open()) {
      std::vector<std::uint8_t> h(kPage);
      encode_header(h.data(), 0);
      // Best effort: the fatal report follows anyway.
      if (file.try_write_at(0, h.data(), kPage) == 0) file.try_sync();
    }
  }
  bool read_only = false;

  // Reads and writes go through the directory's log, as the data file's do.
  void attach_log() {
    Wal* wal = read_only ? wal_for_reading() : current_wal();
    if (wal) file.log_through(wal);
  }

  void set_shape(const KeyShape& s) {
    shape = s;
    w = s.entry_width();
    leaf_cap = (kSum - kBody) / w;
    inner_cap = (kSum - kBody - 4) / (w + 4);
    // The Env may cap the entries per page (tests grow deep trees from a few records).
    std::uint32_t limit = env().sizes().key_node_entries;
    if (limit >= 3) {
      leaf_cap = std::min(leaf_cap, limit);
      inner_cap = std::min(inner_cap, limit);
    }
  }

  void make_cache() {
    cache = std::make_unique<PageCache>(
        file, kPage,
        [this](std::uint32_t, std::uint8_t* d) {
          if (bytes::get_u64(d + kSum) != bytes::checksum(d, kSum)) damaged();
          std::uint8_t t = d[0];
          std::uint32_t n = count_of(d);
          if ((t == kLeaf && n > leaf_cap) || (t == kInner && n > inner_cap) || (t != kLeaf && t != kInner))
            damaged();
        },
        seal);
    apply_cache_size();
  }

  void apply_cache_size() {
    if (!cache) return;
    std::size_t want = static_cast<std::size_t>(cache_fraction * page_count);
    std::size_t pages = env().sizes().key_cache_pages;
    cache->set_capacity(std::max(pages ? pages : kDefaultCachePages, want));
  }

  // Node accessors.
  std::uint8_t* leaf_entry(std::uint8_t* d, std::uint32_t i) const { return d + kBody + std::size_t(i) * w; }
  std::uint8_t* sep(std::uint8_t* d, std::uint32_t i) const { return d + kBody + 4 + std::size_t(i - 1) * (w + 4); }
  std::uint32_t child(const std::uint8_t* d, std::uint32_t i) const {
    return i == 0 ? bytes::get_u32(d + kBody) : bytes::get_u32(d + kBody + 4 + std::size_t(i - 1) * (w + 4) + w);
  }
  void set_child(std::uint8_t* d, std::uint32_t i, std::uint32_t p) const {
    if (i == 0)
      bytes::put_u32(d + kBody, p);
    else
      bytes::put_u32(d + kBody + 4 + std::size_t(i - 1) * (w + 4) + w, p);
  }

  std::uint8_t* page(std::uint32_t p, bool write) {
    if (p == 0 || p >= page_count) damaged();
    return write ? cache->get_for_write(p) : cache->get(p);
  }

  // Number of leaf entries < probe (or <= when upper).
  std::uint32_t leaf_search(std::uint8_t* d, const std::uint8_t* probe, bool upper) const {
    std::uint32_t lo = 0, hi = count_of(d);
    while (lo < hi) {
      std::uint32_t mid = (lo + hi) / 2;
      int c = compare(leaf_entry(d, mid), probe, w);
      if (c < 0 || (upper && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  // The child index for probe: the number of separators <= probe.
  std::uint32_t inner_search(std::uint8_t* d, const std::uint8_t* probe) const {
    std::uint32_t lo = 0, hi = count_of(d);
    while (lo < hi) {
      std::uint32_t mid = (lo + hi) / 2;
      if (compare(sep(d, mid + 1), probe, w) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  struct Step {
    std::uint32_t page;
    std::uint32_t index;
  };

  // The leaf whose range holds probe; path receives the inner nodes passed.
  std::uint32_t descend(const std::uint8_t* probe, std::vector<Step>* steps) {
    std::uint32_t p = root;
    for (std::uint32_t level = height; level > 1; --level) {
      std::uint8_t* d = page(p, false);
      if (d[0] != kInner) damaged();
      std::uint32_t i = inner_search(d, probe);
      if (steps) steps->push_back({p, i});
      p = child(d, i);
    }
    if (page(p, false)[0] != kLeaf) damaged();
    return p;
  }

  std::uint32_t alloc_page() {
    if (page_count == 0xffffffffu) damaged();
    return page_count++;
  }

  void insert(const std::uint8_t* e) { insert_checked(e, 0); }

  // Inserts e; with key_length > 0, refuses (false, nothing changed) when a neighbour
  // entry has the same first key_length bytes (a unique key's value taken).
  bool insert_checked(const std::uint8_t* e, std::uint32_t key_length) {
    std::vector<Step>& steps = path_buf;
    steps.clear();
    std::uint32_t lp = descend(e, &steps);
    std::uint8_t* d = page(lp, false);
    std::uint32_t n = count_of(d);
    std::uint32_t pos = leaf_search(d, e, false);
    if (pos < n && compare(leaf_entry(d, pos), e, w) == 0) return true;  // already there
    if (key_length > 0) {
      // The entries on either side of the insertion point, across leaves.
      std::uint8_t* q = d;
      std::uint32_t i = pos, guard = page_count;
      while (q && i >= count_of(q)) {
        std::uint32_t np = next_of(q);
        if (np == 0 || guard-- == 0) {
          q = nullptr;
          break;
        }
        q = page(np, false);
        if (q[0] != kLeaf) damaged();
        i = 0;
      }
      if (q && std::memcmp(leaf_entry(q, i), e, key_length) == 0) return false;
      q = d;
      i = pos;
      guard = page_count;
      while (q && i == 0) {
        std::uint32_t pp = prev_of(q);
        if (pp == 0 || guard-- == 0) {
          q = nullptr;
          break;
        }
        q = page(pp, false);
        if (q[0] != kLeaf) damaged();
        i = count_of(q);
      }
      if (q && std::memcmp(leaf_entry(q, i - 1), e, key_length) == 0) return false;
    }
    d = page(lp, true);
    ++entries;
    if (n < leaf_cap) {
      std::memmove(leaf_entry(d, pos + 1), leaf_entry(d, pos), std::size_t(n - pos) * w);
      std::memcpy(leaf_entry(d, pos), e, w);
      set_count(d, n + 1);
      return true;
    }
    // Split the leaf: all n+1 entries in order, then share them out.
    scratch.resize(std::size_t(n + 1) * w);
    std::memcpy(scratch.data(), leaf_entry(d, 0), std::size_t(pos) * w);
    std::memcpy(&scratch[std::size_t(pos) * w], e, w);
    std::memcpy(&scratch[std::size_t(pos + 1) * w], leaf_entry(d, pos), std::size_t(n - pos) * w);
    std::uint32_t keep = (pos == n && next_of(d) == 0) ? n : (n + 1) / 2;  // appending: keep the left full
    std::uint32_t rp = alloc_page();
    std::uint8_t* r = cache->create(rp);
    d = page(lp, true);
    r[0] = kLeaf;
    std::memcpy(leaf_entry(d, 0), scratch.data(), std::size_t(keep) * w);
    set_count(d, keep);
    std::memcpy(leaf_entry(r, 0), &scratch[std::size_t(keep) * w], std::size_t(n + 1 - keep) * w);
    set_count(r, n + 1 - keep);
    std::uint32_t old_next = next_of(d);
    set_next(r, old_next);
    set_prev(r, lp);
    set_next(d, rp);
    if (old_next != 0) set_prev(page(old_next, true), rp);
    std::vector<std::uint8_t> up(leaf_entry(r, 0), leaf_entry(r, 0) + w);
    insert_up(steps, up.data(), rp);
    return true;
  }
  std::vector<Step> path_buf;

  // Puts (separator, right page) into the parents along path, splitting as needed.
  void insert_up(std::vector<Step>& steps, const std::uint8_t* separator, std::uint32_t right) {
    std::vector<std::uint8_t> s(separator, separator + w);
    while (!steps.empty()) {
      Step st = steps.back();
      steps.pop_back();
      std::uint8_t* d = page(st.page, true);
      std::uint32_t n = count_of(d);
      std::uint32_t at = st.index + 1;  // new separator's slot
      if (n < inner_cap) {
        std::memmove(sep(d, at + 1), sep(d, at), std::size_t(n - at + 1) * (w + 4));
        std::memcpy(sep(d, at), s.data(), w);
        set_child(d, at, right);
        set_count(d, n + 1);
        return;
      }
      // Split: gather n+1 (separator, child) pairs, push the middle one up.
      std::vector<std::uint8_t> pairs(std::size_t(n + 1) * (w + 4));
      std::uint32_t k = 0;
      for (std::uint32_t i = 1; i <= n + 1; ++i) {
        std::uint8_t* dst = &pairs[std::size_t(i - 1) * (w + 4)];
        if (i == at) {
          std::memcpy(dst, s.data(), w);
          bytes::put_u32(dst + w, right);
        } else {
          ++k;
          std::memcpy(dst, sep(d, k), w);
          bytes::put_u32(dst + w, child(d, k));
        }
      }
      std::uint32_t mid = (n + 2) / 2;  // pair index (1-based) that goes up
      std::uint32_t rp = alloc_page();
      std::uint8_t* r = cache->create(rp);
      d = page(st.page, true);
      r[0] = kInner;
      // Left keeps child 0 and pairs 1..mid-1.
      std::memcpy(sep(d, 1), pairs.data(), std::size_t(mid - 1) * (w + 4));
      set_count(d, mid - 1);
      const std::uint8_t* m = &pairs[std::size_t(mid - 1) * (w + 4)];
      set_child(r, 0, bytes::get_u32(m + w));
      std::memcpy(sep(r, 1), m + w + 4, std::size_t(n + 1 - mid) * (w + 4));
      set_count(r, n + 1 - mid);
      s.assign(m, m + w);
      right = rp;
    }
    // The root split: a new root above it.
    if (height >= kMaxHeight) damaged();
    std::uint32_t np = alloc_page();
    std::uint8_t* nr = cache->create(np);
    nr[0] = kInner;
    set_child(nr, 0, root);
    std::memcpy(sep(nr, 1), s.data(), w);
    set_child(nr, 1, right);
    set_count(nr, 1);
    root = np;
    ++height;
  }

  bool erase(const std::uint8_t* e) {
    std::uint32_t lp = descend(e, nullptr);
    std::uint8_t* d = page(lp, false);
    std::uint32_t n = count_of(d);
    std::uint32_t pos = leaf_search(d, e, false);
    if (pos >= n || compare(leaf_entry(d, pos), e, w) != 0) return false;
    d = page(lp, true);
    std::memmove(leaf_entry(d, pos), leaf_entry(d, pos + 1), std::size_t(n - pos - 1) * w);
    set_count(d, n - 1);
    --entries;
    return true;
  }

  // Where the entry last returned by a seek lies, and the last seek itself: a scan
  // asks for the entry after the one it just read (a step within the leaf), and EOF
  // followed by NEXT asks the same question twice. Both are valid only while no
  // change was made.
  struct Hint {
    bool valid = false;
    std::uint64_t changes = 0;
    std::uint32_t page = 0, index = 0;
    std::vector<std::uint8_t> entry;
  } last;
  struct Query {
    bool valid = false, fwd = false, inclusive = false, found = false;
    std::uint64_t changes = 0;
    std::vector<std::uint8_t> probe;
  } query;

  bool same_query(const std::uint8_t* probe, bool inclusive, bool fwd) const {
    return query.valid && query.changes == changes && query.fwd == fwd && query.inclusive == inclusive &&
           compare(query.probe.data(), probe, w) == 0;
  }
  bool steps_from_last(const std::uint8_t* probe, bool inclusive) const {
    return !inclusive && last.valid && last.changes == changes && compare(last.entry.data(), probe, w) == 0;
  }
  bool remember(const std::uint8_t* probe, bool inclusive, bool fwd, bool found, std::uint32_t lp,
                std::uint32_t i, std::uint8_t* d, std::uint8_t* out) {
    query.valid = true;
    query.fwd = fwd;
    query.inclusive = inclusive;
    query.found = found;
    query.changes = changes;
    query.probe.assign(probe, probe + w);
    if (found) {
      std::memcpy(out, leaf_entry(d, i), w);
      last.valid = true;
      last.changes = changes;
      last.page = lp;
      last.index = i;
      last.entry.assign(out, out + w);
    }
    return found;
  }

  bool seek_forward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
    if (same_query(probe, inclusive, true)) {
      if (query.found) std::memcpy(out, last.entry.data(), w);
      return query.found;
    }
    std::uint32_t lp, i;
    std::uint8_t* d;
    if (steps_from_last(probe, inclusive)) {
      lp = last.page;
      d = page(lp, false);
      i = last.index + 1;
    } else {
      lp = descend(probe, nullptr);
      d = page(lp, false);
      i = leaf_search(d, probe, !inclusive);
    }
    std::uint32_t guard = page_count;
    while (i >= count_of(d)) {
      lp = next_of(d);
      if (lp == 0) return remember(probe, inclusive, true, false, 0, 0, nullptr, out);
      if (guard-- == 0) damaged();
      d = page(lp, false);
      if (d[0] != kLeaf) damaged();
      i = 0;
    }
    int c = compare(leaf_entry(d, i), probe, w);
    if (c < 0 || (c == 0 && !inclusive)) damaged();
    return remember(probe, inclusive, true, true, lp, i, d, out);
  }

  bool seek_backward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
    if (same_query(probe, inclusive, false)) {
      if (query.found) std::memcpy(out, last.entry.data(), w);
      return query.found;
    }
    std::uint32_t lp, i;
    std::uint8_t* d;
    if (steps_from_last(probe, inclusive)) {
      lp = last.page;
      d = page(lp, false);
      i = last.index;
    } else {
      lp = descend(probe, nullptr);
      d = page(lp, false);
      i = leaf_search(d, probe, inclusive);
    }
    std::uint32_t guard = page_count;
    while (i == 0) {
      lp = prev_of(d);
      if (lp == 0) return remember(probe, inclusive, false, false, 0, 0, nullptr, out);
      if (guard-- == 0) damaged();
      d = page(lp, false);
      if (d[0] != kLeaf) damaged();
      i = count_of(d);
    }
    int c = compare(leaf_entry(d, i - 1), probe, w);
    if (c > 0 || (c == 0 && !inclusive)) damaged();
    return remember(probe, inclusive, false, true, lp, i - 1, d, out);
  }

  // Reads the header page into h and, when it is sound, the tree's root, height, page
  // count and entry count from it.
  enum class Header { Sound, Damaged, OtherKey, BadTree, OtherGeneration };
  Header read_header(std::vector<std::uint8_t>& h, std::uint64_t generation) {
    const std::uint64_t size = file.size();
    if (size < kPage || file.read_at(0, h.data(), kPage) != kPage || std::memcmp(h.data(), kMagic, 16) != 0 ||
        bytes::get_u64(&h[120]) != bytes::checksum(h.data(), 120))
      return Header::Damaged;
    if (bytes::get_u32(&h[16]) != kVersion || bytes::get_u32(&h[20]) != kPage || bytes::get_u32(&h[24]) != w ||
        bytes::get_u32(&h[28]) != shape.key_length || bytes::get_u32(&h[32]) != shape.key_number ||
        h[36] != (shape.unique ? 1 : 0) || bytes::get_u64(&h[40]) != shape.fingerprint)
      return Header::OtherKey;
    root = bytes::get_u32(&h[56]);
    height = bytes::get_u32(&h[60]);
    page_count = bytes::get_u32(&h[64]);
    entries = bytes::get_u64(&h[68]);
    if (page_count < 2 || root == 0 || root >= page_count || height == 0 || height > kMaxHeight ||
        size < std::uint64_t(page_count) * kPage)
      return Header::BadTree;
    return bytes::get_u64(&h[48]) == generation ? Header::Sound : Header::OtherGeneration;
  }

  void encode_header(std::uint8_t* h, std::uint64_t generation) const {
    std::memset(h, 0, kPage);
    std::memcpy(h, kMagic, 16);
    bytes::put_u32(h + 16, kVersion);
    bytes::put_u32(h + 20, kPage);
    bytes::put_u32(h + 24, w);
    bytes::put_u32(h + 28, shape.key_length);
    bytes::put_u32(h + 32, shape.key_number);
    h[36] = shape.unique ? 1 : 0;
    bytes::put_u64(h + 40, shape.fingerprint);
    bytes::put_u64(h + 48, generation);
    bytes::put_u32(h + 56, root);
    bytes::put_u32(h + 60, height);
    bytes::put_u32(h + 64, page_count);
    bytes::put_u64(h + 68, entries);
    bytes::put_u64(h + 120, bytes::checksum(h, 120));
  }
};

namespace {
// Whether a page read past the cache passes the checks the cache makes on load.
bool page_sound(const std::uint8_t* d, std::uint32_t leaf_cap, std::uint32_t inner_cap) {
  if (bytes::get_u64(d + kSum) != bytes::checksum(d, kSum)) return false;
  std::uint32_t n = count_of(d);
  return (d[0] == kLeaf && n <= leaf_cap) || (d[0] == kInner && n <= inner_cap);
}
}  // namespace

bool KeyFile::leaf_pages(const std::uint8_t* probe, std::vector<std::uint32_t>& leaves) const {
  const Impl& m = *impl_;
  leaves.clear();
  if (!m.file.is_open() || m.root == 0) return false;
  std::vector<std::uint8_t> pages(std::size_t(m.height) * kPage);
  // Depth first, children in order; at each level the first child taken is the one
  // whose range holds probe, until a child right of that path is entered.
  struct Walk {
    const Impl& m;
    std::uint8_t* pages;
    std::vector<std::uint32_t>& leaves;
    bool from(std::uint32_t p, std::uint32_t level, const std::uint8_t* probe) {
      if (p == 0 || p >= m.page_count || leaves.size() >= m.page_count) return false;
      if (level == 1) {
        leaves.push_back(p);
        return true;
      }
      std::uint8_t* d = pages + std::size_t(level - 1) * kPage;
      std::size_t got = 0;
      if (m.file.read_shared(std::uint64_t(p) * kPage, d, kPage, got) != 0 || got != kPage ||
          !page_sound(d, m.leaf_cap, m.inner_cap) || d[0] != kInner)
        return false;
      std::uint32_t n = count_of(d);
      for (std::uint32_t i = probe ? m.inner_search(d, probe) : 0; i <= n; ++i) {
        if (!from(m.child(d, i), level - 1, probe)) return false;
        probe = nullptr;
      }
      return true;
    }
  } walk{m, pages.data(), leaves};
  return walk.from(m.root, m.height, probe);
}

int KeyFile::read_leaf(std::uint32_t p, std::uint8_t* page) const {
  const Impl& m = *impl_;
  std::size_t got = 0;
  if (p == 0 || p >= m.page_count || m.file.read_shared(std::uint64_t(p) * kPage, page, kPage, got) != 0 ||
      got != kPage || !page_sound(page, m.leaf_cap, m.inner_cap) || page[0] != kLeaf)
    return -1;
  return count_of(page);
}

const std::uint8_t* KeyFile::leaf_entry(const std::uint8_t* page, std::uint32_t i, std::uint32_t width) {
  return page + kBody + std::size_t(i) * width;
}
std::uint32_t KeyFile::next_leaf(const std::uint8_t* page) { return next_of(page); }
std::uint32_t KeyFile::leaf_capacity() const { return impl_->leaf_cap; }

KeyFile::KeyFile() : impl_(std::make_unique<Impl>()) {}
KeyFile::~KeyFile() = default;

int KeyFile::open(const std::string& path, const KeyShape& shape, std::uint64_t generation, bool read_only) {
  close();
  Impl& m = *impl_;
  m.written_header.clear();
  m.path = path;
  m.set_shape(shape);
  m.read_only = read_only;
  int err = m.file.open(path, read_only ? O_RDONLY : O_RDWR);
  if (err == ENOENT) return kKeyFileMustBeRebuilt;
  if (err != 0) return code_for_errno(err);
  m.file.set_name(base_name(path));
  m.attach_log();
  auto invalid = [&] {
    m.file.close();
    return int(kInvalidKeyFile);
  };
  std::vector<std::uint8_t> h(kPage);
  switch (m.read_header(h, generation)) {
    case Impl::Header::Sound: break;
    case Impl::Header::OtherGeneration: m.file.close(); return kKeyFileMustBeRebuilt;
    default: return invalid();
  }
  m.make_cache();
  m.last.valid = false;
  m.query.valid = false;
  // The root must be a node of the right kind.
  std::vector<std::uint8_t> r(kPage);
  if (m.file.read_at(std::uint64_t(m.root) * kPage, r.data(), kPage) != kPage ||
      bytes::get_u64(&r[kSum]) != bytes::checksum(r.data(), kSum) || r[0] != (m.height == 1 ? kLeaf : kInner)) {
    m.cache.reset();
    return invalid();
  }
  return 0;
}

void KeyFile::build(const std::string& path, const KeyShape& shape, std::uint64_t generation,
                    const std::vector<std::uint8_t>& sorted) {
  const std::uint32_t width = shape.entry_width();
  std::size_t at = 0;
  build(path, shape, generation, sorted.size() / width, [&](std::uint8_t* out) {
    if (at + width > sorted.size()) return false;
    std::memcpy(out, &sorted[at], width);
    at += width;
    return true;
  });
}

void KeyFile::build(const std::string& path, const KeyShape& shape, std::uint64_t generation,
                    std::uint64_t count, const EntrySource& next) {
  close();
  Impl& m = *impl_;
  m.path = path;
  m.set_shape(shape);
  const std::uint32_t w = m.w;
  std::string name = base_name(path);
  // With the directory's log (always, for a writer) a file is written afresh in
  // place through it: the new pages count only at the log's commit, together with the
  // data file's changes of the same operation or step. Without it, under a temporary
  // name that is renamed over the old file once complete.
  // A file not there yet is made under the temporary name too: nothing in the log
  // can stand for it, and a missing key file asks for a rebuild where an empty one
  // would be damage.
  Wal* wal = current_wal();
  EnvFileInfo there;
  const bool logged = wal && !wal->read_only() && env().stat(path, there) == 0 && there.regular;
  std::string tmp = logged ? path : path + ".new";
  OsFile local;
  OsFile& f = logged ? m.file : local;
  int err = f.open(tmp, O_RDWR | O_CREAT | (logged ? 0 : O_TRUNC), 0644);
  if (err != 0) fatal_error(name, code_for_errno(err), err);
  f.set_name(name);
  if (logged) {
    m.read_only = false;
    m.attach_log();
    f.truncate(0);
  }

  // Pages are produced in order and written in large runs.
  std::vector<std::uint8_t> out;
  std::uint64_t out_first = 1;  // page number of out's first page
  std::uint32_t next_page = 1;
  auto emit = [&](std::vector<std::uint8_t>& pg) {
    seal(0, pg.data());
    out.insert(out.end(), pg.begin(), pg.end());
    ++next_page;
    if (out.size() >= (1u << 18)) {
      f.write_at(out_first * kPage, out.data(), out.size());
      out_first += out.size() / kPage;
      out.clear();
    }
  };

  std::uint32_t per_leaf = std::max<std::uint32_t>(1, m.leaf_cap - m.leaf_cap / 10);
  std::uint64_t nleaves = count == 0 ? 1 : (count + per_leaf - 1) / per_leaf;
  if (nleaves > 0x7fffffffu) fatal_error(name, kInvalidKeyFile, 0);
  // Level lists: (first entry, page) of each node of the level below.
  std::vector<std::uint8_t> firsts;
  std::vector<std::uint32_t> pages;
  std::vector<std::uint8_t> pg(kPage);
  for (std::uint64_t li = 0; li < nleaves; ++li) {
    std::fill(pg.begin(), pg.end(), 0);
    pg[0] = kLeaf;
    std::uint64_t from = li * per_leaf, to = std::min<std::uint64_t>(count, from + per_leaf);
    set_count(pg.data(), static_cast<std::uint32_t>(to - from));
    for (std::uint64_t i = from; i < to; ++i)
      if (!next(m.leaf_entry(pg.data(), static_cast<std::uint32_t>(i - from)))) fatal_error(name, kInvalidKeyFile, 0);
    std::uint32_t me = next_page;
    set_prev(pg.data(), li == 0 ? 0 : me - 1);
    set_next(pg.data(), li + 1 == nleaves ? 0 : me + 1);
    if (to > from) firsts.insert(firsts.end(), m.leaf_entry(pg.data(), 0), m.leaf_entry(pg.data(), 0) + w);
    else firsts.insert(firsts.end(), w, 0);
    pages.push_back(me);
    emit(pg);
  }
  std::uint32_t height = 1;
  std::uint32_t per_inner = std::max<std::uint32_t>(2, m.inner_cap - m.inner_cap / 10);
  while (pages.size() > 1) {
    std::vector<std::uint8_t> nfirsts;
    std::vector<std::uint32_t> npages;
    for (std::size_t i = 0; i < pages.size();) {
      std::size_t take = std::min<std::size_t>(pages.size() - i, per_inner + 1);
      if (pages.size() - i - take == 1) --take;  // never leave a node with one child only... keep two
      if (take < 2 && pages.size() - i >= 2) take = 2;
      std::fill(pg.begin(), pg.end(), 0);
      pg[0] = kInner;
      m.set_child(pg.data(), 0, pages[i]);
      for (std::size_t k = 1; k < take; ++k) {
        std::memcpy(m.sep(pg.data(), static_cast<std::uint32_t>(k)), &firsts[(i + k) * w], w);
        m.set_child(pg.data(), static_cast<std::uint32_t>(k), pages[i + k]);
      }
      set_count(pg.data(), static_cast<std::uint32_t>(take - 1));
      nfirsts.insert(nfirsts.end(), &firsts[i * w], &firsts[i * w] + w);
      npages.push_back(next_page);
      emit(pg);
      i += take;
    }
    firsts.swap(nfirsts);
    pages.swap(npages);
    ++height;
  }
  if (!out.empty()) f.write_at(out_first * kPage, out.data(), out.size());
  m.root = pages[0];
  m.height = height;
  m.page_count = next_page;
  m.entries = count;
  std::vector<std::uint8_t> h(kPage);
  m.encode_header(h.data(), generation);
  f.write_at(0, h.data(), kPage);
  m.written_header.clear();
  if (!logged) {
    f.sync();
    f.close();
    // Nothing in the log may still stand for a file of this name (one removed by hand).
    if (wal && !wal->read_only() && !transaction_active()) wal->checkpoint(true);
    if (int rerr = env().rename(tmp, path)) fatal_error(name, 29, rerr);
    sync_directory(directory_of(path));
    err = m.file.open(path, O_RDWR);
    if (err != 0) fatal_error(name, code_for_errno(err), err);
    m.file.set_name(name);
    m.read_only = false;
  }
  m.make_cache();
  m.last.valid = false;
  m.query.valid = false;
  ++m.changes;
}

void KeyFile::close() {
  impl_->cache.reset();
  impl_->file.close();
}

bool KeyFile::is_open() const { return impl_->file.is_open(); }

void KeyFile::insert(const std::uint8_t* e) {
  impl_->cache->trim();
  impl_->insert(e);
  ++impl_->changes;
}

bool KeyFile::insert_unique(const std::uint8_t* e) {
  impl_->cache->trim();
  bool done = impl_->insert_checked(e, impl_->shape.key_length);
  if (done) ++impl_->changes;
  return done;
}

bool KeyFile::erase(const std::uint8_t* e) {
  impl_->cache->trim();
  ++impl_->changes;
  return impl_->erase(e);
}

bool KeyFile::seek_forward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
  impl_->cache->trim();
  return impl_->seek_forward(probe, inclusive, out);
}

bool KeyFile::seek_backward(const std::uint8_t* probe, bool inclusive, std::uint8_t* out) {
  impl_->cache->trim();
  return impl_->seek_backward(probe, inclusive, out);
}

bool KeyFile::first(std::uint8_t* out) {
  std::vector<std::uint8_t> lo(impl_->w, 0);
  return seek_forward(lo.data(), true, out);
}

bool KeyFile::last(std::uint8_t* out) {
  std::vector<std::uint8_t> hi(impl_->w, 0xff);
  return seek_backward(hi.data(), true, out);
}

std::uint64_t KeyFile::entry_count() const { return impl_->entries; }
std::uint64_t KeyFile::changes() const { return impl_->changes; }

void KeyFile::flush(std::uint64_t generation) {
  Impl& m = *impl_;
  if (!m.file.is_open() || !m.cache) return;
  m.cache->flush();
  std::vector<std::uint8_t> h(kPage);
  m.encode_header(h.data(), generation);
  // A header the file already holds is not written again (a PUT that moves an entry
  // changes neither the count nor the tree's shape): one page fewer in the commit.
  if (h != m.written_header) {
    m.file.write_at(0, h.data(), kPage);
    m.written_header = std::move(h);
  }
  m.file.sync();
}

void KeyFile::clear() {
  Impl& m = *impl_;
  m.written_header.clear();
  m.cache->clear();
  m.file.truncate(kPage);
  m.page_count = 2;
  m.root = 1;
  m.height = 1;
  m.entries = 0;
  std::uint8_t* d = m.cache->create(1);
  d[0] = kLeaf;
  ++m.changes;
}

void KeyFile::invalidate() { impl_->invalidate(); }

void KeyFile::set_cache_fraction(double fraction) {
  impl_->cache_fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
  impl_->apply_cache_size();
}

int KeyFile::verify(const std::string& path, const KeyShape& shape, std::uint64_t generation,
                    const std::function<void(const std::uint8_t* entry)>& each,
                    const std::function<void(const std::string& what)>& problem) {
  Impl m;
  m.path = path;
  m.set_shape(shape);
  m.read_only = true;
  int err = m.file.open(path, O_RDONLY);
  if (err == ENOENT) {
    problem("missing");
    return kKeyFileMustBeRebuilt;
  }
  if (err != 0) {
    problem(std::string("cannot be read: ") + std::strerror(err));
    return code_for_errno(err);
  }
  m.file.set_name(base_name(path));
  m.attach_log();
  std::vector<std::uint8_t> h(kPage);
  switch (m.read_header(h, generation)) {
    case Impl::Header::Sound: break;
    case Impl::Header::Damaged: problem("header page damaged (not a valid key file)"); return kInvalidKeyFile;
    case Impl::Header::OtherKey: problem("header describes another key"); return kInvalidKeyFile;
    case Impl::Header::BadTree: problem("header gives a tree the file cannot hold"); return kInvalidKeyFile;
    case Impl::Header::OtherGeneration:
      problem("made for another state of the data file (another generation)");
      return kKeyFileMustBeRebuilt;
  }
  // Past the header's fields the page holds zeros.
  for (std::uint32_t i = 128; i < kPage; ++i)
    if (h[i] != 0) {
      problem("header page damaged (bytes past its fields)");
      break;
    }
  for (std::uint32_t i = 37; i < 40; ++i)
    if (h[i] != 0) {
      problem("header page damaged (bytes between its fields)");
      break;
    }
  for (std::uint32_t i = 76; i < 120; ++i)
    if (h[i] != 0) {
      problem("header page damaged (bytes between its fields)");
      break;
    }

  // Every page: its checksum, kind and count.
  bool sound = true;
  const std::uint32_t pages = m.page_count;
  std::vector<std::uint8_t> chunk;
  const std::uint32_t per_read = 64;
  for (std::uint32_t first = 1; first < pages; first += per_read) {
    std::uint32_t n = std::min(per_read, pages - first);
    chunk.resize(std::size_t(n) * kPage);
    if (m.file.read_at(std::uint64_t(first) * kPage, chunk.data(), chunk.size()) != chunk.size()) {
      problem("cut short at page " + std::to_string(first));
      return 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* d = &chunk[std::size_t(i) * kPage];
      std::string at = "page " + std::to_string(first + i) + ": ";
      if (bytes::get_u64(d + kSum) != bytes::checksum(d, kSum)) {
        problem(at + "checksum does not match (damaged)");
        sound = false;
      } else if (d[0] != kLeaf && d[0] != kInner) {
        problem(at + "not a page of the tree");
        sound = false;
      } else if ((d[0] == kLeaf && count_of(d) > m.leaf_cap) || (d[0] == kInner && count_of(d) > m.inner_cap)) {
        problem(at + "holds more entries than a page can");
        sound = false;
      }
    }
  }
  if (!sound) return 0;

  // The tree from the root: each page once, leaves at depth height, entries within
  // the bounds their parents give, leaves chained left to right.
  std::vector<bool> seen(pages, false);
  std::uint32_t reached = 0, prev_leaf = 0;
  std::uint64_t counted = 0;
  std::vector<std::uint8_t> last_entry;
  const std::uint32_t w = m.w;
  struct Bound {
    const std::uint8_t* lo;
    const std::uint8_t* hi;
  };
  std::function<bool(std::uint32_t, std::uint32_t, Bound)> walk = [&](std::uint32_t p, std::uint32_t level,
                                                                      Bound b) -> bool {
    std::string at = "page " + std::to_string(p) + ": ";
    if (p == 0 || p >= pages) {
      problem("a page points to page " + std::to_string(p) + ", past the end");
      return false;
    }
    if (seen[p]) {
      problem(at + "reached twice in the tree");
      return false;
    }
    seen[p] = true;
    ++reached;
    std::vector<std::uint8_t> d(kPage);
    if (m.file.read_at(std::uint64_t(p) * kPage, d.data(), kPage) != kPage) {
      problem(at + "cannot be read");
      return false;
    }
    std::uint32_t n = count_of(d.data());
    if (level == 1) {
      if (d[0] != kLeaf) {
        problem(at + "an inner page where a leaf belongs");
        return false;
      }
      if (prev_of(d.data()) != prev_leaf) {
        problem(at + "leaf's link to the previous leaf is wrong");
        return false;
      }
      if (prev_leaf != 0) {
        std::vector<std::uint8_t> q(kPage);
        if (m.file.read_at(std::uint64_t(prev_leaf) * kPage, q.data(), kPage) != kPage || next_of(q.data()) != p) {
          problem("page " + std::to_string(prev_leaf) + ": leaf's link to the next leaf is wrong");
          return false;
        }
      }
      prev_leaf = p;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* e = m.leaf_entry(d.data(), i);
        if (!last_entry.empty() && compare(last_entry.data(), e, w) >= 0) {
          problem(at + "entries out of order");
          return false;
        }
        if ((b.lo && compare(e, b.lo, w) < 0) || (b.hi && compare(e, b.hi, w) >= 0)) {
          problem(at + "an entry outside the range its parent gives it");
          return false;
        }
        last_entry.assign(e, e + w);
        ++counted;
        each(e);
      }
      return true;
    }
    if (d[0] != kInner) {
      problem(at + "a leaf above the bottom of the tree");
      return false;
    }
    std::vector<std::vector<std::uint8_t>> seps(n + 1);
    for (std::uint32_t i = 1; i <= n; ++i) {
      const std::uint8_t* s = m.sep(d.data(), i);
      seps[i].assign(s, s + w);
      if ((i > 1 && compare(seps[i - 1].data(), s, w) >= 0) || (b.lo && compare(s, b.lo, w) < 0) ||
          (b.hi && compare(s, b.hi, w) >= 0)) {
        problem(at + "separators out of order");
        return false;
      }
    }
    for (std::uint32_t i = 0; i <= n; ++i) {
      Bound cb{i == 0 ? b.lo : seps[i].data(), i == n ? b.hi : seps[i + 1].data()};
      if (!walk(m.child(d.data(), i), level - 1, cb)) return false;
    }
    return true;
  };
  if (!walk(m.root, m.height, Bound{nullptr, nullptr})) return 0;
  if (prev_leaf != 0) {
    std::vector<std::uint8_t> q(kPage);
    if (m.file.read_at(std::uint64_t(prev_leaf) * kPage, q.data(), kPage) != kPage || next_of(q.data()) != 0)
      problem("page " + std::to_string(prev_leaf) + ": the last leaf links to another");
  }
  if (reached + 1 != pages)
    problem(std::to_string(pages - 1 - reached) + " page(s) not reached from the root");
  if (counted != m.entries)
    problem("header counts " + std::to_string(m.entries) + " entries, the tree holds " + std::to_string(counted));
  return 0;
}

}  // namespace talloway
