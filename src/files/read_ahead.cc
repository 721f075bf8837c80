// The read-ahead of one key's sequence (read_ahead.h): the workers fill a ring of piece
// buffers, each with the entries and stored records of a few leaves; the program's
// thread empties them in order.
//
// Waking a sleeping thread costs the waker a system call, tens of microseconds in a
// virtual machine, and the program's thread is the one that sets the pace. So it wakes
// nobody when it frees a buffer while at least half the ring is filled ahead of it. A
// worker waiting for a buffer naps about as long as the program's thread, at its pace so
// far, takes to free it, then looks again by itself; when that pace is too slow to be
// worth looking, it sleeps until woken. Below half the ring, or before it waits itself,
// the program's thread wakes the one asleep worker whose buffer is free first, and each
// worker that is awake wakes the others whose buffers are free. The waits and wakes are
// made so that no wake is lost: whoever frees a buffer (or stops everything) and then
// looks for its sleeper either sees it or is seen by it.
#include "files/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/futex.h"
#include "base/signals_blocked.h"
#include "files/data_file.h"
#include "files/key_file.h"

namespace talloway {
namespace {

constexpr std::size_t kLeavesPerPiece = 8;
constexpr std::size_t kWindow = 64 * 1024;  // bytes of the data file read at once along a run of slots
// Piece numbers fit in 32 bits with room to spare: a piece is kLeavesPerPiece of a key's
// pages, whose numbers are 32 bits.
constexpr std::uint32_t kQuit = ~std::uint32_t{0};
// A thread that waits spins this many times before it sleeps (a worker, only for the
// buffer being emptied now): waking a sleeper costs the waker a system call (and, in a
// virtual machine, more), so the waker is told to wake only a thread that has gone to
// sleep.
constexpr int kSpins = 4000;

using Word = FutexWord;

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The program's thread waits until done(a) holds, spinning before it sleeps on a; every
// change of a that can make done() hold is made by publish(), which wakes the sleeper.
template <class Done>
void await(Word& a, Word& sleepers, Done done) {
  for (int i = 0; i < kSpins; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
    cpu_pause();
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t v = a.load(std::memory_order_seq_cst);
    if (!done(v)) sleep_on(a, v);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (done(v)) return;
  }
}

// Sets a to v and wakes whoever sleeps on it.
inline void publish(Word& a, Word& sleepers, std::uint32_t v) {
  a.store(v, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) != 0) wake_all(a);
}

}  // namespace

struct ReadAhead::Impl {
  // A buffer of the ring, to a cache line of its own: its worker writes ready while the
  // program's thread writes turn and reads the others.
  struct alignas(64) Piece {
    Word turn{0};           // the piece this buffer takes next (kQuit: stop); set by the program's thread
    Word ready{0};          // that piece's number + 1 once it is filled; set by its worker
    Word reader_sleeps{0};  // the program's thread is asleep on ready
    // Not cleared when made: only what a worker wrote is read.
    std::unique_ptr<std::uint8_t[]> entries, stored;
    std::uint32_t count = 0;
    bool stop = false;  // something amiss right after these records
  };
  // One worker's waiting for a buffer. wants is the piece it waits for + 1 while it may
  // be asleep, 0 otherwise; whoever takes wants back to 0 (the worker, or a thread that
  // sees its buffer free) owns the wake: only that one rings the bell the worker sleeps on.
  struct alignas(64) Waiter {
    Word wants{0};
    Word bell{0};
    // The worker's own: how fast the program's thread takes the pieces (nanoseconds a
    // piece, 0 before it is known), from what the worker saw of it last.
    std::int64_t piece_ns = 0;
    std::int64_t seen_at = 0;
    std::uint64_t seen_taken = 0;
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
  std::unique_ptr<Waiter[]> waiters;  // one for each worker
  std::size_t waiter_count = 0;
  std::size_t low_water = 1;  // pieces filled ahead of the program's thread below which it wakes a worker
  std::atomic<std::uint64_t> claim{0};
  std::atomic<bool> quit{false};
  alignas(64) std::atomic<std::uint64_t> taken{0};  // the pieces the program's thread has freed
  std::vector<std::thread> threads;

  // The program's thread.
  std::uint64_t piece = 0;  // the piece being emptied (or the next to take)
  bool have = false;        // piece's buffer is taken
  Piece* current = nullptr;  // that buffer (ring[piece % ring_size]), while have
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
  void work(Waiter& me) {
    std::vector<std::uint8_t> page(KeyFile::kKeyPage);
    // Room for a run of blocks, or for the blocks of one slot if a slot is larger.
    const std::size_t capacity = std::max<std::size_t>(kWindow, (ss / DataFile::kReadBlock + 2) * DataFile::kReadBlock);
    std::vector<std::uint8_t> window(capacity);
    Window win{window.data(), capacity};
    for (;;) {
      const std::uint64_t j = claim.fetch_add(1);
      if (j >= pieces || quit.load(std::memory_order_relaxed)) return;
      Piece& b = ring[j % ring_size];
      if (!await_turn(static_cast<std::uint32_t>(j), b, me)) return;
      fill(j, b, page.data(), win);
      publish(b.ready, b.reader_sleeps, static_cast<std::uint32_t>(j + 1));
      // Awake anyway: wake the workers whose buffers were freed without a wake meanwhile.
      wake_freed(&me);
    }
  }

  // The pieces the program's thread is still to free (c: those it has freed) before
  // piece j's buffer is free: it takes piece j once piece j - ring_size is freed.
  std::int64_t pieces_to_free(std::uint32_t j, std::uint64_t c) const {
    return std::int64_t(j) + 1 - std::int64_t(ring_size) - std::int64_t(c);
  }
  std::int64_t pieces_to_free(std::uint32_t j) const {
    return pieces_to_free(j, taken.load(std::memory_order_relaxed));
  }

  // How long a worker that waits for piece j's buffer sleeps before it looks again by
  // itself: about the time the program's thread takes to free that buffer, at its pace
  // so far; -1 (until woken) while the pace is too slow to be worth looking.
  std::int64_t nap_for(std::uint32_t j, Waiter& me) const {
    constexpr std::int64_t kFirstNap = 200'000, kLeastNap = 20'000, kLongestNap = 20'000'000;
    const std::int64_t now = now_ns();
    const std::uint64_t c = taken.load(std::memory_order_relaxed);
    if (me.seen_at != 0 && c > me.seen_taken) {
      const std::int64_t sample = (now - me.seen_at) / std::int64_t(c - me.seen_taken);
      me.piece_ns = me.piece_ns == 0 ? sample : (3 * me.piece_ns + sample) / 4;
    } else if (me.seen_at != 0) {
      me.piece_ns = std::max(me.piece_ns, now - me.seen_at);  // slower than that now
    }
    me.piece_ns = std::min(me.piece_ns, kLongestNap);  // a long stop is soon forgotten once it ends
    if (me.seen_at == 0 || c > me.seen_taken) {
      me.seen_at = now;
      me.seen_taken = c;
    }
    const std::int64_t to_free = std::max<std::int64_t>(1, pieces_to_free(j, c));
    const std::int64_t nap = me.piece_ns == 0 ? kFirstNap : std::max(kLeastNap, to_free * me.piece_ns);
    return nap > kLongestNap ? -1 : nap;
  }

  // Waits until buffer b may take piece j: true, or false when everything stops. The
  // program's thread frees buffers without waking anybody as long as it has pieces
  // enough ahead: a worker naps about as long as the buffer takes to be freed and then
  // looks again; the program's thread below its low water mark, another worker or the
  // stop wakes it earlier (see wake_if_free), and always when it sleeps without a nap.
  bool await_turn(std::uint32_t j, Piece& b, Waiter& me) {
    // A spin only when the buffer is the one being emptied now.
    const int spins = pieces_to_free(j) <= 1 ? kSpins : 1;
    for (int i = 0; i < spins; ++i) {
      const std::uint32_t t = b.turn.load(std::memory_order_acquire);
      if (t == j || t == kQuit) return t == j;
      cpu_pause();
    }
    for (;;) {
      const std::uint32_t bell = me.bell.load(std::memory_order_seq_cst);
      me.wants.store(j + 1, std::memory_order_seq_cst);
      std::uint32_t t = b.turn.load(std::memory_order_seq_cst);
      if (t != j && t != kQuit) {
        sleep_on(me.bell, bell, nap_for(j, me));
        t = b.turn.load(std::memory_order_seq_cst);
      }
      // Unless a waker took it already (and rings for nothing).
      std::uint32_t mine = j + 1;
      me.wants.compare_exchange_strong(mine, 0, std::memory_order_seq_cst);
      if (t == j || t == kQuit) {
        if (t == j) wake_freed(&me);
        return t == j;
      }
    }
  }

  // Wakes the worker of s when the buffer it waits for is free (or everything stops): true
  // when this call woke it. A thread that changed a turn and then calls this either sees
  // the worker's wants or the worker sees the new turn, so no wake is ever lost.
  bool wake_if_free(Waiter& s) {
    std::uint32_t wants = s.wants.load(std::memory_order_seq_cst);
    if (wants == 0) return false;
    const std::uint32_t t = ring[(wants - 1) % ring_size].turn.load(std::memory_order_seq_cst);
    if (t != wants - 1 && t != kQuit) return false;
    if (!s.wants.compare_exchange_strong(wants, 0, std::memory_order_seq_cst)) return false;
    s.bell.fetch_add(1, std::memory_order_seq_cst);
    wake_all(s.bell);
    return true;
  }

  // A worker: wakes every other worker whose buffer is free.
  void wake_freed(const Waiter* me) {
    for (std::size_t i = 0; i < waiter_count; ++i)
      if (&waiters[i] != me) wake_if_free(waiters[i]);
  }

  // The program's thread: wakes the worker whose free buffer comes first, if one
  // sleeps; that worker wakes the others.
  void wake_first_freed() {
    Waiter* first = nullptr;
    std::uint32_t first_wants = 0;
    for (std::size_t i = 0; i < waiter_count; ++i) {
      const std::uint32_t wants = waiters[i].wants.load(std::memory_order_seq_cst);
      if (wants != 0 && (!first || wants < first_wants)) {
        first = &waiters[i];
        first_wants = wants;
      }
    }
    if (first) wake_if_free(*first);
  }

  // Fewer than low_water pieces are filled from `piece` on, and there are more to fill.
  bool below_low_water() const {
    for (std::uint64_t q = piece; q < piece + low_water && q < pieces; ++q)
      if (ring[q % ring_size].ready.load(std::memory_order_acquire) != std::uint32_t(q + 1)) return true;
    return false;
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
      bool kept_from_leaf = false;  // then the entry before is the last kept, and smaller
      for (int i = 0; i < n; ++i) {
        const std::uint8_t* e = KeyFile::leaf_entry(page, i, w);
        if (g == 0 && before_start(e)) continue;
        if (!kept_from_leaf && (last ? std::memcmp(e, last, w) <= 0 : (j == 0 && before_start(e))))
          return void(b.stop = true);
        kept_from_leaf = true;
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
        Piece& b = *current;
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
        // A worker waits for this buffer only when it is asleep, and is woken only when
        // few pieces are left ahead: each wake costs this thread a system call.
        b.turn.store(static_cast<std::uint32_t>(piece + ring_size), std::memory_order_seq_cst);
        ++piece;
        taken.store(piece, std::memory_order_relaxed);
        if (below_low_water()) wake_first_freed();
      }
      if (piece >= pieces) {
        if (complete) return kEnd;
        stopped = true;
        return kStop;
      }
      Piece& b = ring[piece % ring_size];
      const std::uint32_t want = static_cast<std::uint32_t>(piece + 1);
      // Before waiting, the worker of this piece must be awake.
      if (b.ready.load(std::memory_order_acquire) != want) wake_first_freed();
      await(b.ready, b.reader_sleeps, [want](std::uint32_t r) { return r == want; });
      have = true;
      current = &b;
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
    for (std::size_t i = 0; i < ring_size; ++i) ring[i].turn.store(kQuit, std::memory_order_seq_cst);
    for (std::size_t i = 0; i < waiter_count; ++i) wake_if_free(waiters[i]);
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

ReadAhead::ReadAhead(const KeyFile& key, std::uint32_t entry_width, std::uint32_t key_length, const DataFile& data,
                     std::uint32_t record_width, const std::uint8_t* probe, bool inclusive, int workers)
    : impl_(std::make_unique<Impl>(key, entry_width, key_length, data, record_width, probe, inclusive)),
      entry_width_(entry_width),
      record_width_(record_width) {
  Impl& m = *impl_;
  m.complete = key.leaf_pages(probe, m.leaves);
  m.pieces = (m.leaves.size() + kLeavesPerPiece - 1) / kLeavesPerPiece;
  if (workers < 1) workers = 1;
  if (m.pieces == 0) return;
  // All in one piece: a worker would read it while the program's thread waited for
  // it, nothing read beside that thread, and starting the worker costs more than the
  // reading (export at 1,000 records, some 0.5 ms). The program's thread reads it
  // itself: every answer is kStop.
  if (m.pieces < 2) {
    m.stopped = true;
    return;
  }
  // As many buffers as pieces to read, up to the ring.
  m.ring_size = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(2 * workers + 2), m.pieces));
  m.ring = std::make_unique<Impl::Piece[]>(m.ring_size);
  // Half the ring: the workers refill the other half before the program's thread gets there.
  m.low_water = std::max<std::size_t>(1, m.ring_size / 2);
  m.waiter_count = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(workers), m.pieces));
  m.waiters = std::make_unique<Impl::Waiter[]>(m.waiter_count);
  const std::size_t cap = kLeavesPerPiece * key.leaf_capacity();
  for (std::size_t i = 0; i < m.ring_size; ++i) {
    m.ring[i].turn.store(static_cast<std::uint32_t>(i));
    m.ring[i].entries.reset(new std::uint8_t[cap * entry_width]);
    m.ring[i].stored.reset(new std::uint8_t[cap * record_width]);
  }
  // The threads start, and stay, with every signal blocked. Fewer threads than asked
  // for, when no more can be had; with none, every answer is kStop.
  {
    const SignalsBlocked blocked;
    try {
      for (std::size_t i = 0; i < m.waiter_count; ++i) m.threads.emplace_back([&m, i] { m.work(m.waiters[i]); });
    } catch (const std::system_error&) {
    }
  }
  if (m.threads.empty()) m.stopped = true;
}

ReadAhead::~ReadAhead() { impl_->stop_workers(); }

void ReadAhead::sync() const {
  Impl& m = *impl_;
  if (m.have) m.at = m.current->count - left_;
}

void ReadAhead::take_cursor() {
  Impl& m = *impl_;
  Impl::Piece& b = *m.current;
  next_entry_ = &b.entries[std::size_t(m.at) * m.w];
  next_stored_ = &b.stored[std::size_t(m.at) * m.rw];
  left_ = b.count - m.at;
}

ReadAhead::Answer ReadAhead::peek() {
  sync();
  const Answer a = impl_->peek();
  if (a == kGot) take_cursor();
  else left_ = 0;
  return a;
}

ReadAhead::Answer ReadAhead::next_piece(const std::uint8_t*& entry, const std::uint8_t*& stored) {
  const Answer a = peek();
  if (a != kGot) return a;
  impl_->given = true;
  return next(entry, stored);
}

const std::uint8_t* ReadAhead::last() const {
  sync();
  const Impl& m = *impl_;
  if (m.have && m.at > 0) return &m.current->entries[std::size_t(m.at - 1) * m.w];
  return m.given ? m.bound.data() : nullptr;
}

}  // namespace talloway
