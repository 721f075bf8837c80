// The ordered pipeline (see ordered_pipeline.h). Batches live in a fixed ring of slots;
// each slot goes Free -> Gathering (the producer's) -> Queued -> Formatting -> Formatted
// -> written by the writer -> Free. The writer takes slots in the order they were
// queued, so the ring's order is the output's order. One mutex guards the states;
// formatting and writing run outside it.
#include "base/ordered_pipeline.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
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
thread_local int t_worker = -1;  // the worker number of a pipeline's worker thread

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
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
    std::string in, out;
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
  bool dropping = false;              // the destructor without finish(): drop the rest
  bool finished = false;
  std::atomic<int> failure{0};
  std::vector<std::thread> threads;

  Impl(Format f, Write w, const PipelineOptions& o)
      : format(std::move(f)), write(std::move(w)), batch_bytes(std::max<std::size_t>(o.batch_bytes, 1)),
        worker_count(o.workers < 0 ? default_pipeline_workers() : o.workers) {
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

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [this] { return !queued.empty() || stopping; });
      if (queued.empty() || dropping) return;
      const std::size_t i = queued.front();
      queued.pop_front();
      Slot& s = slots[i];
      s.state = State::Formatting;
      lock.unlock();
      s.out.clear();
      if (failure.load(std::memory_order_relaxed) == 0) run_format(s);
      lock.lock();
      s.state = State::Formatted;
      if (!order.empty() && order.front() == i) write_cv.notify_one();
    }
  }

  void run_format(Slot& s) {
    try {
      format(s.in, s.out);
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
    order.push_back(gathering);
    work_cv.notify_one();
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

std::string& OrderedPipeline::input() { return impl_->slots[impl_->gathering].in; }

void OrderedPipeline::end_item() {
  if (impl_->slots[impl_->gathering].in.size() >= impl_->batch_bytes) impl_->hand_on();
}

int OrderedPipeline::finish() { return impl_->finish(); }

int OrderedPipeline::error() const { return impl_->failure.load(std::memory_order_relaxed); }

int OrderedPipeline::workers() const { return impl_->worker_count; }

int OrderedPipeline::format_thread() const { return t_worker >= 0 ? t_worker : impl_->worker_count; }

}  // namespace talloway
