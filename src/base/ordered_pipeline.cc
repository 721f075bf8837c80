// The ordered pipeline (see ordered_pipeline.h). Batches are numbered in the order they
// are handed on and live in a fixed ring of slots, batch n in slot n mod the ring's
// size. Three counters of 64 bits tell where each stands: handed on (the producer's),
// taken by a worker, and written (whoever writes). No lock: a worker takes the next
// batch by compare-and-swap, marks its slot formatted with the batch's number, and writes
// every formatted batch at the front, unless another worker is writing them already;
// the slot of a written batch is free for the producer again. So the output keeps the
// order of the batches, no thread waits for a lock another holds (on a virtual machine
// the holder may lose its processor for milliseconds), and no writer thread has to be
// woken. A thread that has nothing to do sleeps on a futex word, and whoever gives it
// something wakes it only when it sleeps, and a sleeping worker only when more batches
// wait than workers are awake to take them: on a virtual machine a wake costs the
// waker tens of microseconds, and a thread that spins for work takes processor time
// the host may then hold back from the threads that have work.
#include "base/ordered_pipeline.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/futex.h"
#include "base/signals_blocked.h"

namespace talloway {
namespace {

std::atomic<int> g_default_workers{-1};
thread_local int t_worker = -1;  // the worker number of a pipeline's worker thread

// The processors the program may run on, asked once: the engine asks for every record
// it reads while it waits to read ahead, and the system call would cost more than the
// record.
int processors() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
  }();
  return count;
}

}  // namespace

void raise_closed_pipe(int error) {
  if (error == EPIPE) ::raise(SIGPIPE);
}

int default_pipeline_workers() {
  const int set = g_default_workers.load(std::memory_order_relaxed);
  if (set >= 0) return set;
  return std::clamp(processors() - 1, 0, 6);
}

void set_default_pipeline_workers(int workers) {
  g_default_workers.store(workers < 0 ? -1 : workers, std::memory_order_relaxed);
}

struct OrderedPipeline::Impl {
  // A slot to a cache line of its own (two, with its word): the producer appends to its
  // slot's input while workers change the other slots' outputs, and sharing a line with
  // them would cost the producer a miss on every append.
  struct alignas(64) Slot {
    ByteBuffer in;
    std::string out;
    std::atomic<std::uint64_t> formatted{0};  // the number of the batch last formatted here, plus one
  };

  // How many times a thread that waits looks before it sleeps: a free slot (the
  // producer) comes with the next write, mostly within some tens of microseconds.
  static constexpr int kWaitSpins = 2000;

  Format format;
  Write write;
  const std::size_t batch_bytes;
  const int worker_count;
  const std::uint64_t slot_count;
  std::unique_ptr<Slot[]> slots;

  using Count = std::atomic<std::uint64_t>;  // batch numbers: 64 bits never wrap

  // The producer's own: the number of the batch it gathers (all before it are handed on).
  alignas(64) std::uint64_t gathering = 0;

  alignas(64) Count produced{0};          // batches handed on
  FutexWord bell{0};                      // idle workers sleep on it; rung for work or stop
  FutexWord sleepers{0};                  // workers asleep on the bell, or about to be
  alignas(64) Count claimed{0};           // batches a worker has taken
  alignas(64) Count written{0};           // batches written or dropped: their slots are free
  FutexWord freed{0};                     // the producer sleeps on it; rung when written moves
  FutexWord producer_asleep{0};           // the producer sleeps, or is about to
  alignas(64) std::atomic<bool> writing{false};  // a worker is writing the formatted batches
  std::atomic<bool> stopping{false};      // no more batches: the workers end when none is left
  std::atomic<bool> dropping{false};      // the destructor without finish(): drop the rest
  std::atomic<int> failure{0};
  bool finished = false;
  bool started = false;  // start_threads() has run (the producer's own)
  // The workers started: worker_count, or fewer where no more could be (the ones
  // already at work read it while the rest start).
  std::atomic<int> running{0};
  std::vector<std::thread> threads;

  Impl(Format f, Write w, const PipelineOptions& o)
      : format(std::move(f)), write(std::move(w)), batch_bytes(std::max<std::size_t>(o.batch_bytes, 1)),
        worker_count(o.workers < 0 ? default_pipeline_workers() : o.workers),
        slot_count(worker_count == 0
                       ? 1
                       : static_cast<std::uint64_t>(std::max(o.in_flight_per_worker, 1) * worker_count + 2)),
        slots(new Slot[slot_count]) {}

  // The workers start with the second batch handed on: a run of one batch (a small
  // file, a short report) is formatted and written on the calling thread at finish, and
  // starts no thread. Where the system starts none, the calling thread does every
  // batch; where it starts some, they do.
  void start_threads() {
    started = true;
    running.store(worker_count, std::memory_order_relaxed);
    const SignalsBlocked blocked;  // the threads start, and stay, with every signal blocked
    try {
      for (int i = 0; i < worker_count; ++i)
        threads.emplace_back([this, i] {
          t_worker = i;
          work();
        });
    } catch (...) {
      // Too few resources for another thread: the ones started are enough.
    }
    running.store(static_cast<int>(threads.size()), std::memory_order_relaxed);
  }

  // No worker could start: every batch is done on the calling thread.
  bool here() const { return started && threads.empty(); }

  // Formats and writes a batch on the calling thread.
  void format_here(Slot& s) {
    format_slot(s);
    write_out(s);
  }

  Slot& slot(std::uint64_t batch) { return slots[batch % slot_count]; }

  void stop(bool drop) {
    if (drop) dropping.store(true, std::memory_order_seq_cst);
    stopping.store(true, std::memory_order_seq_cst);
    bell.fetch_add(1, std::memory_order_seq_cst);
    wake_all(bell);
    for (auto& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }

  void fail(int code) {
    int none = 0;
    failure.compare_exchange_strong(none, code);
  }

  // The workers awake (formatting, writing or about to look for work), not counting
  // `self` of them: each takes a batch before it sleeps.
  std::uint64_t awake_besides(std::uint32_t asleep, int self) const {
    const int awake = running.load(std::memory_order_relaxed) - static_cast<int>(asleep) - self;
    return awake > 0 ? static_cast<std::uint64_t>(awake) : 0;
  }

  void ring_for_a_worker() {
    bell.fetch_add(1, std::memory_order_seq_cst);
    wake(bell, 1);
  }

  // A worker takes the batches in the order they were handed on, formats each, and
  // writes whatever is formatted in order (write_ready); idle, it sleeps. The worker
  // that takes a batch wakes another when more batches wait than the other workers
  // awake will take: the producer, the busiest thread, then seldom has to.
  void work() {
    for (;;) {
      if (dropping.load(std::memory_order_acquire)) return;
      std::uint64_t c = claimed.load(std::memory_order_acquire);
      const std::uint64_t p = produced.load(std::memory_order_acquire);
      if (c != p) {
        if (!claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) continue;
        if (const std::uint32_t asleep = sleepers.load(std::memory_order_seq_cst); asleep != 0) {
          if (p - (c + 1) > awake_besides(asleep, 1)) ring_for_a_worker();
        }
        format_taken(c);
        continue;
      }
      if (stopping.load(std::memory_order_acquire)) return;  // nothing left, nor to come
      const std::uint32_t b = bell.load(std::memory_order_seq_cst);
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (produced.load(std::memory_order_seq_cst) == p && !stopping.load(std::memory_order_seq_cst)) sleep_on(bell, b);
      sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // Formats batch c, which the calling thread has taken, then writes what is ready.
  void format_taken(std::uint64_t c) {
    Slot& s = slot(c);
    format_slot(s);
    s.formatted.store(c + 1, std::memory_order_seq_cst);
    write_ready();
  }

  // A slot's output made afresh from its input; none once a write has failed.
  void format_slot(Slot& s) {
    s.out.clear();
    if (failure.load(std::memory_order_relaxed) == 0) run_format(s);
  }

  void run_format(Slot& s) {
    try {
      format(s.in.view(), s.out);
    } catch (const std::bad_alloc&) {
      fail(ENOMEM);
    } catch (...) {
      fail(EIO);
    }
  }

  // Writes the formatted batches at the front, in order, unless another worker is at it.
  // One worker at a time writes (it holds `writing`); whoever formats the front batch
  // while another writes is seen by that one, which looks again after it lets go.
  void write_ready() {
    for (;;) {
      if (writing.exchange(true, std::memory_order_seq_cst)) return;
      std::uint64_t w = written.load(std::memory_order_relaxed);  // changed only here
      while (!dropping.load(std::memory_order_relaxed) &&
             slot(w).formatted.load(std::memory_order_acquire) == w + 1) {
        write_out(slot(w));
        written.store(++w, std::memory_order_seq_cst);
        if (producer_asleep.exchange(0, std::memory_order_seq_cst) != 0) {
          freed.fetch_add(1, std::memory_order_seq_cst);
          wake_all(freed);
        }
      }
      writing.store(false, std::memory_order_seq_cst);
      if (dropping.load(std::memory_order_relaxed) ||
          slot(w).formatted.load(std::memory_order_seq_cst) != w + 1)
        return;
    }
  }

  void write_out(Slot& s) {
    if (failure.load(std::memory_order_relaxed) == 0 && !s.out.empty()) {
      int err = EIO;
      try {
        err = write(s.out);
      } catch (const std::bad_alloc&) {
        err = ENOMEM;
      } catch (...) {
        err = EIO;
      }
      if (err != 0) fail(err);
    }
    s.in.clear();
    s.out.clear();
  }

  // The producer waits until done(written) holds: it spins a little, then sleeps until
  // the writing thread wakes it.
  template <class Done>
  void await_written(Done done) {
    for (int i = 0; i < kWaitSpins; ++i) {
      if (done(written.load(std::memory_order_acquire))) return;
      cpu_pause();
    }
    for (;;) {
      const std::uint32_t f = freed.load(std::memory_order_seq_cst);
      producer_asleep.store(1, std::memory_order_seq_cst);
      if (done(written.load(std::memory_order_seq_cst))) {
        producer_asleep.store(0, std::memory_order_relaxed);
        return;
      }
      sleep_on(freed, f);
    }
  }

  // Hands the producer's batch on and waits until the slot of the next is free.
  void hand_on() {
    if (worker_count == 0 || here()) return format_here(slot(gathering));
    const std::uint64_t n = gathering;
    if (!started) {
      // The first batch waits in its slot for a second one, or for finish.
      if (n == 0) {
        gathering = 1;
        return;
      }
      start_threads();
      if (here()) {
        // On the calling thread after all: the first batch, then this one, whose slot
        // then serves every batch to come.
        format_here(slot(0));
        return format_here(slot(n));
      }
    }
    produced.store(n + 1, std::memory_order_seq_cst);
    // A sleeper is woken only when the workers awake will not take every batch waiting.
    if (const std::uint32_t asleep = sleepers.load(std::memory_order_seq_cst); asleep != 0) {
      const std::uint64_t waiting = n + 1 - claimed.load(std::memory_order_seq_cst);
      if (waiting > awake_besides(asleep, 0)) ring_for_a_worker();
    }
    gathering = n + 1;
    await_written([this, n](std::uint64_t w) { return n + 1 - w < slot_count; });
  }

  int finish() {
    if (finished) return failure.load();
    finished = true;
    if (worker_count > 0 && !started) {
      // No thread started: the batch waiting, if any, and the one gathered, here.
      if (gathering == 1) format_here(slot(0));
      if (!slot(gathering).in.empty()) format_here(slot(gathering));
      return failure.load();
    }
    if (!slot(gathering).in.empty()) hand_on();
    if (started && !here()) {
      const std::uint64_t all = gathering;
      await_written([all](std::uint64_t w) { return w == all; });
      stop(false);
    }
    return failure.load();
  }
};

OrderedPipeline::OrderedPipeline(Format format, Write write, PipelineOptions options)
    : impl_(std::make_unique<Impl>(std::move(format), std::move(write), options)) {}

OrderedPipeline::~OrderedPipeline() {
  if (!impl_->finished) impl_->stop(true);
}

ByteBuffer& OrderedPipeline::input() {
  ByteBuffer& in = impl_->slot(impl_->gathering).in;
  // A slot's first batch: room for a batch and the item that ends it, at once, not
  // grown to it by doubling (which copies what was gathered at each step).
  if (in.capacity() == 0) in.reserve(impl_->batch_bytes + impl_->batch_bytes / 4);
  return in;
}

void OrderedPipeline::end_item() {
  if (impl_->slot(impl_->gathering).in.size() >= impl_->batch_bytes) impl_->hand_on();
}

int OrderedPipeline::finish() { return impl_->finish(); }

int OrderedPipeline::error() const { return impl_->failure.load(std::memory_order_relaxed); }

int OrderedPipeline::workers() const { return impl_->worker_count; }

int OrderedPipeline::format_thread() const { return t_worker >= 0 ? t_worker : impl_->worker_count; }

}  // namespace talloway
