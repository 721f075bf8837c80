// The read-ahead of one key's sequence (read_ahead.h): the workers fill a ring of piece
// buffers, each with the entries and stored records of a few leaves; the program's
// thread empties them in order.
#include "files/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/signals_blocked.h"
#include "files/data_file.h"
#include "files/key_file.h"

namespace talloway {
namespace {

constexpr std::size_t kLeavesPerPiece = 8;
constexpr std::size_t kWindow = 64 * 1024;  // bytes of the data file read at once along a run of slots
constexpr std::uint64_t kQuit = ~std::uint64_t{0};
// A thread that waits spins this many times before it sleeps: waking a sleeper costs
// the waker a system call (and, in a virtual machine, more), so the waker is told to
// wake only a thread that has gone to sleep.
constexpr int kSpins = 4000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until done() holds, spinning before it sleeps on a; every change of a that
// can make done() hold is made by publish(), which wakes the sleepers it counts.
template <class Done>
void await(std::atomic<std::uint64_t>& a, std::atomic<int>& sleepers, Done done) {
  for (int i = 0; i < kSpins; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
    pause();
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint64_t v = a.load(std::memory_order_seq_cst);
    if (!done(v)) a.wait(v, std::memory_order_seq_cst);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (done(v)) return;
  }
}

// Sets a to v and wakes whoever sleeps on it.
inline void publish(std::atomic<std::uint64_t>& a, std::atomic<int>& sleepers, std::uint64_t v) {
  a.store(v, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) != 0) a.notify_all();
}

}  // namespace

struct ReadAhead::Impl {
  struct Piece {
    std::atomic<std::uint64_t> turn{0};   // the piece this buffer takes next (kQuit: stop)
    std::atomic<std::uint64_t> ready{0};  // that piece's number + 1 once it is filled
    std::atomic<int> worker_sleeps{0}, reader_sleeps{0};  // threads asleep on turn, on ready
    // Not cleared when made: only what a worker wrote is read.
    std::unique_ptr<std::uint8_t[]> entries, stored;
    std::uint32_t count = 0;
    bool stop = false;  // something amiss right after these records
  };

  const KeyFile& key;
  const DataFile& data;
  const std::uint32_t w, kl, rw, ss, slot_count;
  std::vector<std::uint8_t> probe;
  const bool inclusive;
  std::vector<std::uint32_t> leaves;
  bool complete = false;  // leaves holds every leaf from the start to the last
  std::uint64_t pieces = 0;
  std::size_t ring_size = 0;
  std::unique_ptr<Piece[]> ring;
  std::atomic<std::uint64_t> claim{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;

  // The program's thread.
  std::uint64_t piece = 0;  // the piece being emptied (or the next to take)
  bool have = false;        // piece's buffer is taken
  std::uint32_t at = 0;     // its next record
  bool stopped = false;
  std::vector<std::uint8_t> bound;  // the last entry given (the probe before any)
  bool given = false;               // an entry was given
  bool bound_inclusive;             // an entry equal to bound may come next

  Impl(const KeyFile& k, std::uint32_t width, std::uint32_t key_length, const DataFile& d, std::uint32_t record_width,
       const std::uint8_t* p, bool incl)
      : key(k), data(d), w(width), kl(key_length), rw(record_width), ss(d.slot_size()), slot_count(d.slot_count()),
        probe(p, p + width), inclusive(incl), bound(p, p + width), bound_inclusive(incl) {}

  bool before_start(const std::uint8_t* e) const {
    int c = std::memcmp(e, probe.data(), w);
    return c < 0 || (c == 0 && !inclusive);
  }

  // One worker: pieces in order of claim, each into its buffer once that is free.
  void work() {
    std::vector<std::uint8_t> page(KeyFile::kKeyPage);
    // Room for a run of blocks, or for the blocks of one slot if a slot is larger.
    const std::size_t capacity = std::max<std::size_t>(kWindow, (ss / DataFile::kReadBlock + 2) * DataFile::kReadBlock);
    std::vector<std::uint8_t> window(capacity);
    Window win{window.data(), capacity};
    for (;;) {
      const std::uint64_t j = claim.fetch_add(1);
      if (j >= pieces || quit.load(std::memory_order_relaxed)) return;
      Piece& b = ring[j % ring_size];
      await(b.turn, b.worker_sleeps, [j](std::uint64_t t) { return t == j || t == kQuit; });
      if (b.turn.load(std::memory_order_acquire) == kQuit) return;
      fill(j, b, page.data(), win);
      publish(b.ready, b.reader_sleeps, j + 1);
    }
  }

  // The bytes of the data file last read, along a run of slots.
  struct Window {
    std::uint8_t* bytes;
    std::size_t capacity;
    std::uint64_t from = 0;
    std::size_t length = 0;
    std::size_t used = 0;  // slots taken from it
    bool narrow = false;   // the slots come scattered: read one at a time
  };

  // Slot n through the window, or nullptr when it cannot be read whole. The window
  // is whole blocks of the file, as the ordinary reading reads it: a block that cannot
  // be read fails here at the first record that needs it, or before.
  const std::uint8_t* slot_at(std::uint32_t n, Window& win) const {
    constexpr std::uint64_t kBlock = DataFile::kReadBlock;
    const std::uint64_t off = data.slot_offset(n);
    if (win.length == 0 || off < win.from || off + ss > win.from + win.length) {
      if (win.length != 0) win.narrow = win.used <= 1;
      const std::uint64_t from = off / kBlock * kBlock;
      std::uint64_t to = (off + ss + kBlock - 1) / kBlock * kBlock;
      if (!win.narrow) to = std::max(to, from + kWindow);
      std::size_t got = 0;
      if (to - from > win.capacity || data.read_shared(from, win.bytes, to - from, got) != 0 ||
          got < off - from + ss) {
        win.length = 0;
        return nullptr;
      }
      win.from = from;
      win.length = got;
      win.used = 0;
    }
    ++win.used;
    return win.bytes + (off - win.from);
  }

  void fill(std::uint64_t j, Piece& b, std::uint8_t* page, Window& win) {
    b.count = 0;
    b.stop = false;
    const std::size_t g0 = static_cast<std::size_t>(j) * kLeavesPerPiece;
    const std::size_t g1 = std::min(leaves.size(), g0 + kLeavesPerPiece);
    const std::uint8_t* last = nullptr;  // the last entry kept in this piece
    for (std::size_t g = g0; g < g1; ++g) {
      if (quit.load(std::memory_order_relaxed)) return;
      const int n = key.read_leaf(leaves[g], page);
      if (n < 0) return void(b.stop = true);
      for (int i = 1; i < n; ++i)
        if (std::memcmp(KeyFile::leaf_entry(page, i - 1, w), KeyFile::leaf_entry(page, i, w), w) >= 0)
          return void(b.stop = true);
      for (int i = 0; i < n; ++i) {
        const std::uint8_t* e = KeyFile::leaf_entry(page, i, w);
        if (g == 0 && before_start(e)) continue;
        if (last ? std::memcmp(e, last, w) <= 0 : (j == 0 && before_start(e))) return void(b.stop = true);
        const std::uint32_t rec = bytes::get_be32(e + kl);
        const std::uint8_t* slot = rec == 0 || rec > slot_count ? nullptr : slot_at(rec, win);
        if (!slot || slot[0] != DataFile::kLive || !data.slot_checks(rec, slot)) return void(b.stop = true);
        std::uint8_t* to = &b.entries[std::size_t(b.count) * w];
        std::memcpy(to, e, w);
        std::memcpy(&b.stored[std::size_t(b.count) * rw], slot + 1, rw);
        last = to;
        ++b.count;
      }
      // The leaves are read as their chain gives them.
      const std::uint32_t expected = g + 1 < leaves.size() ? leaves[g + 1] : 0;
      if ((g + 1 < leaves.size() || complete) && KeyFile::next_leaf(page) != expected) return void(b.stop = true);
    }
  }

  Answer peek() {
    for (;;) {
      if (stopped) return kStop;
      if (have) {
        Piece& b = ring[piece % ring_size];
        if (at < b.count) return kGot;
        if (b.stop) {
          stopped = true;
          return kStop;
        }
        if (b.count > 0) {
          std::memcpy(bound.data(), &b.entries[std::size_t(b.count - 1) * w], w);
          bound_inclusive = false;
        }
        have = false;
        publish(b.turn, b.worker_sleeps, piece + ring_size);
        ++piece;
      }
      if (piece >= pieces) {
        if (complete) return kEnd;
        stopped = true;
        return kStop;
      }
      Piece& b = ring[piece % ring_size];
      const std::uint64_t want = piece + 1;
      await(b.ready, b.reader_sleeps, [want](std::uint64_t r) { return r == want; });
      have = true;
      at = 0;
      if (b.count > 0) {
        int c = std::memcmp(b.entries.get(), bound.data(), w);
        if (c < 0 || (c == 0 && !bound_inclusive)) {
          stopped = true;
          return kStop;
        }
      }
    }
  }

  void stop_workers() {
    quit.store(true);
    for (std::size_t i = 0; i < ring_size; ++i) {
      ring[i].turn.store(kQuit, std::memory_order_release);
      ring[i].turn.notify_all();
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

ReadAhead::ReadAhead(const KeyFile& key, std::uint32_t entry_width, std::uint32_t key_length, const DataFile& data,
                     std::uint32_t record_width, const std::uint8_t* probe, bool inclusive, int workers)
    : impl_(std::make_unique<Impl>(key, entry_width, key_length, data, record_width, probe, inclusive)) {
  Impl& m = *impl_;
  m.complete = key.leaf_pages(probe, m.leaves);
  m.pieces = (m.leaves.size() + kLeavesPerPiece - 1) / kLeavesPerPiece;
  if (workers < 1) workers = 1;
  if (m.pieces == 0) return;
  // As many buffers as pieces to read, up to the ring.
  m.ring_size = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(2 * workers + 2), m.pieces));
  m.ring = std::make_unique<Impl::Piece[]>(m.ring_size);
  const std::size_t cap = kLeavesPerPiece * key.leaf_capacity();
  for (std::size_t i = 0; i < m.ring_size; ++i) {
    m.ring[i].turn.store(i);
    m.ring[i].entries.reset(new std::uint8_t[cap * entry_width]);
    m.ring[i].stored.reset(new std::uint8_t[cap * record_width]);
  }
  // The threads start, and stay, with every signal blocked. Fewer threads than asked
  // for, when no more can be had; with none, every answer is kStop.
  {
    const SignalsBlocked blocked;
    try {
      for (int i = 0; i < workers && std::uint64_t(i) < m.pieces; ++i) m.threads.emplace_back([&m] { m.work(); });
    } catch (const std::system_error&) {
    }
  }
  if (m.threads.empty()) m.stopped = true;
}

ReadAhead::~ReadAhead() { impl_->stop_workers(); }

ReadAhead::Answer ReadAhead::peek() { return impl_->peek(); }

ReadAhead::Answer ReadAhead::next(const std::uint8_t*& entry, const std::uint8_t*& stored) {
  Impl& m = *impl_;
  Answer a = m.peek();
  if (a != kGot) return a;
  Impl::Piece& b = m.ring[m.piece % m.ring_size];
  entry = &b.entries[std::size_t(m.at) * m.w];
  stored = &b.stored[std::size_t(m.at) * m.rw];
  ++m.at;
  m.given = true;
  return kGot;
}

const std::uint8_t* ReadAhead::last() const {
  const Impl& m = *impl_;
  if (m.have && m.at > 0) return &m.ring[m.piece % m.ring_size].entries[std::size_t(m.at - 1) * m.w];
  return m.given ? m.bound.data() : nullptr;
}

}  // namespace talloway
