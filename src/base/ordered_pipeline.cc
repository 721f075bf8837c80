// The ordered pipeline (see ordered_pipeline.h). Batches live in a fixed ring of slots;
// each slot goes Free -> Gathering (the producer's) -> Queued -> Formatting -> Formatted
// -> written by the writer -> Free. The writer takes slots in the order they were
// queued, so the ring's order is the output's order. One mutex guards the states;
// formatting and writing run outside it, and a thread is woken after the mutex is let
// go. An idle worker spins a while before it sleeps (work()), so that the producer
// seldom pays for a wake.
#include "base/ordered_pipeline.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/signals_blocked.h"

namespace talloway {
namespace {

std::atomic<int> g_default_workers{-1};
// How long an idle worker spins for the next batch before it sleeps: longer than the
// producer of a report or an export takes to gather one.
constexpr std::chrono::microseconds kSpinFor{1000};
constexpr int kSpinners = 1;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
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
  enum class State { Free, Gathering, Queued, Formatting, Formatted };
  // A slot to a cache line of its own (two, with its state): the producer appends to
  // its slot's input while workers and the writer change the other slots' outputs and
  // states, and sharing a line with them would cost the producer a miss on every append.
  struct alignas(64) Slot {
    ByteBuffer in;
    std::string out;
    State state = State::Free;
  };

  // The producer's own, apart from what the threads change under the mutex below.
  alignas(64) std::size_t gathering = 0;  // the producer's slot

  Format format;
  Write write;
  std::size_t batch_bytes;
  int worker_count;

  std::vector<Slot> slots;
  alignas(64) std::deque<std::size_t> queued;  // slots waiting for a worker, in order
  std::deque<std::size_t> order;   // every slot handed on and not yet written, in order
  std::mutex mu;
  std::condition_variable work_cv;    // workers: a slot queued, or stop
  std::condition_variable write_cv;   // the writer: the front slot formatted, or stop
  std::condition_variable free_cv;    // the producer: a slot free, or all written
  bool stopping = false;              // no more batches: threads end when idle
  const int spinners;                 // how many idle workers may spin
  int spinning = 0;                   // workers spinning for work (at most spinners)
  int sleeping = 0;                   // workers asleep on work_cv
  // Mirrors of queued.size() and stopping for the spinner, which reads them unlocked.
  std::atomic<std::size_t> queued_count{0};
  std::atomic<bool> stopping_now{false};
  bool dropping = false;              // the destructor without finish(): drop the rest
  bool finished = false;
  std::atomic<int> failure{0};
  std::vector<std::thread> threads;

  Impl(Format f, Write w, const PipelineOptions& o)
      : format(std::move(f)), write(std::move(w)), batch_bytes(std::max<std::size_t>(o.batch_bytes, 1)),
        worker_count(o.workers < 0 ? default_pipeline_workers() : o.workers),
        // A spinner only where a processor is to spare beside the producer, the writer
        // and the workers: on fewer, it would take the time of a thread with work.
        spinners(processors() >= worker_count + 3 ? kSpinners : 0) {
    slots.resize(worker_count == 0 ? 1 : static_cast<std::size_t>(2 * worker_count + 2));
    slots[0].state = State::Gathering;
    if (worker_count == 0) return;
    const SignalsBlocked blocked;  // the threads start, and stay, with every signal blocked
    try {
      for (int i = 0; i < worker_count; ++i)
        threads.emplace_back([this, i] {
          t_worker = i;
          work();
        });
      threads.emplace_back([this] { write_in_order(); });
    } catch (...) {
      stop(true);
      throw;
    }
  }

  void stop(bool drop) {
    {
      std::lock_guard lock(mu);
      stopping = true;
      stopping_now.store(true, std::memory_order_relaxed);
      if (drop) dropping = true;
    }
    work_cv.notify_all();
    write_cv.notify_all();
    free_cv.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }

  void fail(int code) {
    int none = 0;
    failure.compare_exchange_strong(none, code);
  }

  // An idle worker: one at a time spins for a while before it sleeps (the spinner), so
  // that the producer, the busiest thread, hands a batch on without waking a sleeper: on
  // a virtual machine a wake costs the waker tens of microseconds. The worker that takes
  // a batch wakes the next spinner itself when none is left.
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      // A worker woken with nothing queued has been woken to be the spinner.
      while (queued.empty() && !stopping) {
        if (spinning < spinners) {
          ++spinning;
          lock.unlock();
          spin_for_work();
          lock.lock();
          --spinning;
          if (!queued.empty() || stopping) break;
        }
        ++sleeping;
        work_cv.wait(lock);
        --sleeping;
      }
      if (queued.empty() || dropping) return;
      const std::size_t i = queued.front();
      queued.pop_front();
      queued_count.store(queued.size(), std::memory_order_relaxed);
      Slot& s = slots[i];
      s.state = State::Formatting;
      // A sleeper is woken to take what the spinners cannot, or to be the next spinner
      // (where there may be one).
      const bool wake =
          sleeping > 0 && (queued.size() > static_cast<std::size_t>(spinning) || spinning < spinners);
      lock.unlock();
      if (wake) work_cv.notify_one();
      s.out.clear();
      if (failure.load(std::memory_order_relaxed) == 0) run_format(s);
      lock.lock();
      s.state = State::Formatted;
      if (!order.empty() && order.front() == i) {
        lock.unlock();
        write_cv.notify_one();
        lock.lock();
      }
    }
  }

  // Spins until a batch is queued, the pipeline stops, or the time is up.
  // After the first few hundred turns it yields the processor at each turn: on a busy
  // machine a thread with work runs there meanwhile.
  void spin_for_work() {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (unsigned n = 1;; ++n) {
      if (queued_count.load(std::memory_order_relaxed) != 0 || stopping_now.load(std::memory_order_relaxed)) return;
      if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
      if (n < 512) cpu_pause();
      else std::this_thread::yield();
    }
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

  void write_in_order() {
    std::unique_lock lock(mu);
    for (;;) {
      write_cv.wait(lock, [this] {
        return dropping || (!order.empty() && slots[order.front()].state == State::Formatted) ||
               (stopping && order.empty());
      });
      if (dropping || order.empty()) return;
      const std::size_t i = order.front();
      Slot& s = slots[i];
      lock.unlock();
      write_out(s);
      lock.lock();
      order.pop_front();
      s.state = State::Free;
      free_cv.notify_all();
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

  // Hands the producer's slot on and gives the producer a free one.
  void hand_on() {
    Slot& g = slots[gathering];
    if (worker_count == 0) {
      g.out.clear();
      if (failure.load(std::memory_order_relaxed) == 0) run_format(g);
      write_out(g);
      return;
    }
    std::unique_lock lock(mu);
    g.state = State::Queued;
    queued.push_back(gathering);
    queued_count.store(queued.size(), std::memory_order_relaxed);
    order.push_back(gathering);
    if (spinning == 0 && sleeping > 0) {
      // No spinner to take it: wake a sleeper, after the lock is let go, so that it
      // does not wake only to wait for the lock. (With a spinner, the worker that takes
      // a batch wakes the sleepers the queue needs: the producer has no time to.)
      lock.unlock();
      work_cv.notify_one();
      lock.lock();
    }
    free_cv.wait(lock, [this] {
      return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.state == State::Free; });
    });
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].state == State::Free) {
        gathering = i;
        slots[i].state = State::Gathering;
        break;
      }
    }
  }

  int finish() {
    if (finished) return failure.load();
    finished = true;
    if (!slots[gathering].in.empty()) hand_on();
    if (worker_count > 0) {
      {
        std::unique_lock lock(mu);
        free_cv.wait(lock, [this] { return order.empty(); });
      }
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

ByteBuffer& OrderedPipeline::input() { return impl_->slots[impl_->gathering].in; }

void OrderedPipeline::end_item() {
  if (impl_->slots[impl_->gathering].in.size() >= impl_->batch_bytes) impl_->hand_on();
}

int OrderedPipeline::finish() { return impl_->finish(); }

int OrderedPipeline::error() const { return impl_->failure.load(std::memory_order_relaxed); }

int OrderedPipeline::workers() const { return impl_->worker_count; }

int OrderedPipeline::format_thread() const { return t_worker >= 0 ? t_worker : impl_->worker_count; }

}  // namespace talloway
