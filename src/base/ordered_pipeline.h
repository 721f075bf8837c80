// An ordered pipeline: the calling thread (the producer) gathers items into batches of
// bytes, worker threads turn each batch into its output, and the outputs are written,
// by one worker at a time, in the order the batches were gathered. The batch commands use it so
// that reading the files, formatting and writing the output run side by side.
//
// Invariants:
//   - outputs are written exactly in the order their batches were handed on, each once,
//     and only while no write has failed: after the first failure nothing more is
//     written, and error() and finish() give that failure's code;
//   - at most a fixed number of batches is in flight (in_flight_per_worker per worker,
//     at least 1, and 2 more; 4 per worker by default, enough that a worker stalled for
//     a few milliseconds, as on a busy virtual machine, does not stop the producer); the
//     producer waits for a free one, so memory stays flat however long the run, and the
//     batches' buffers are reused;
//   - with no workers (one core, or asked for) formatting and writing run on the
//     calling thread when a batch is handed on: the same calls with the same bytes in
//     the same order, only not side by side;
//   - the workers start when the second batch is handed on: a run of one batch is
//     formatted and written on the calling thread by finish(), and starts no thread;
//   - the threads block every signal: signals stay with the program's own thread;
//   - format must read nothing the producer changes meanwhile: a batch carries all it
//     needs. It may run on any worker, for any batch, in any order;
//   - a batch's input stays where format was given it, unchanged, until its output has
//     been written (or dropped): an output may name its input for the writer.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace talloway {

struct PipelineOptions {
  int workers = -1;                      // -1: from the cores the program may use
  std::size_t batch_bytes = 128 * 1024;  // input gathered before a batch is handed on
  int in_flight_per_worker = 4;          // batches in flight: this many per worker, and 2
};

// Workers a pipeline gets when its options say -1: one fewer than the processors the
// program may run on (the producer takes one), at most 6, none on one processor.
int default_pipeline_workers();
// Sets that number for every later pipeline (-1: back to the machine's count). For
// benchmarks and tests that compare a run on one thread with a run side by side.
void set_default_pipeline_workers(int workers);

// The threads hold every signal, so a write there to a pipe whose reader has gone fails
// with EPIPE and the SIGPIPE it raised stays with that thread. Given a pipeline's error,
// raises SIGPIPE on the calling thread when it is EPIPE, as the write would have had it
// run there: the program ends so unless SIGPIPE is ignored, and the caller then goes on
// to report the error.
void raise_closed_pipe(int error);

class OrderedPipeline {
 public:
  // Turns one batch's input into its output (output comes empty).
  using Format = std::function<void(std::string_view input, std::string& output)>;
  // Writes one batch's output; 0, or an error code that stops the pipeline.
  using Write = std::function<int(std::string_view block)>;

  OrderedPipeline(Format format, Write write, PipelineOptions options = {});
  // Without finish(): stops at once, dropping what was not written.
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The batch being gathered: append one item's bytes, then call end_item().
  ByteBuffer& input();
  // An item ends here; a batch that holds batch_bytes is handed on.
  void end_item();
  // Hands on the last batch and waits until every batch is written (or dropped after a
  // failure); the first failure's code, 0 when all was written. Call it once.
  int finish();
  // The first failure so far, 0 while none; the producer may stop early on it.
  int error() const;
  int workers() const;
  // Which thread runs a Format call: 0 to workers()-1 on the workers, workers() on the
  // calling thread. A Format that keeps state of its own keeps workers()+1 of them and
  // uses this one: no two calls at once ever get the same number. Write calls come one
  // at a time, in order, from any of those threads.
  int format_thread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talloway
