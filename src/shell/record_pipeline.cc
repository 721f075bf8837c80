// RecordPipeline (see record_pipeline.h). Each item of the ordered pipeline is one
// block of the ring: {block number, records in it}; a batch is one item. A block is
// released by the worker that made its lines; the reading thread waits for a block
// only when all of them are handed on (or stops waiting once a write failed: the
// pipeline then makes no more lines).
//
// While a pipeline runs, the damaged-record and the fatal handlers are wrapped:
// before the command stops, the lines of the records read so far are written. Both
// stops come on the reading thread, inside a read, between two records.
#include "shell/record_pipeline.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#define TALLOWAY_STREAM_STORES 1
#include <emmintrin.h>
#endif

namespace talloway {

namespace {

// A block is a batch: each costs a hand-on (and, now and then, a wake); at 256 KiB a
// million records are some 400 of them, and the ring stays a few MiB.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kBlocks = 16;  // more than the batches the pipeline keeps in flight
constexpr std::size_t kSink = kBlocks;  // one more, filled and never handed on after a write failed

struct Item {
  std::uint32_t block;
  std::uint32_t records;
};

}  // namespace

struct RecordPipelineStop {
  static RecordPipeline* running;  // one at a time: the commands run one pipeline after another
  static std::thread::id reader;

  // Writes what was read and runs on_stop, once, when the stop comes from the reader.
  static void drain() {
    if (running == nullptr || std::this_thread::get_id() != reader) return;
    RecordPipeline* p = std::exchange(running, nullptr);
    p->finish();
    if (p->on_stop_) p->on_stop_();
  }
  static void at_damaged_record(const std::string& file, std::int32_t record) {
    const DamagedRecordHandler previous = running ? running->previous_damaged_ : nullptr;
    drain();
    if (previous) previous(file, record);
  }
};
RecordPipeline* RecordPipelineStop::running = nullptr;
std::thread::id RecordPipelineStop::reader;

std::size_t record_buffer_bytes(std::span<const FieldDecl> fields) {
  std::size_t end = 0;
  for (const FieldDecl& f : fields) end = std::max(end, f.buffer_offset + f.width);
  return end;
}

RecordPipeline::RecordPipeline(std::size_t record_bytes, Line line, Write write, std::function<void()> on_stop)
    : record_bytes_(std::max<std::size_t>(record_bytes, 1)),
      stride_((record_bytes_ + 7) & ~std::size_t{7}),
      per_block_(std::max<std::size_t>(kBlockBytes / stride_, 1)),
      block_bytes_((per_block_ * stride_ + 63) & ~std::size_t{63}),
      streaming_(false),
      ring_(static_cast<char*>(std::aligned_alloc(64, block_bytes_ * (kBlocks + 1))), std::free),
      blocks_(new Block[kBlocks + 1]),
      pipeline_(
          [this, line = std::move(line)](std::string_view in, std::string& out) {
            for (std::size_t at = 0; at + sizeof(Item) <= in.size(); at += sizeof(Item)) {
              Item item;
              std::memcpy(&item, in.data() + at, sizeof item);
              const char* r = block_at(item.block);
              out.reserve(out.size() + item.records * stride_ * 3 / 2);
              for (std::uint32_t i = 0; i < item.records; ++i, r += stride_) line(r, out);
              release(item.block);
            }
          },
          // Two batches in flight a worker: each is a block of records, whose lines take
          // more room than a report's batch, and the blocks' ring must outnumber them.
          std::move(write), PipelineOptions{-1, sizeof(Item), 2}),
      on_stop_(std::move(on_stop)) {
  if (!ring_) throw std::bad_alloc();
#ifdef TALLOWAY_STREAM_STORES
  streaming_ = pipeline_.workers() > 0;
#endif
  blocks_[0].busy.store(true, std::memory_order_relaxed);  // the first block being filled
  // A damaged-record handler that ends the program is wrapped; none (the read then
  // answers an error code, which the command handles) is left as it is.
  previous_damaged_ = set_damaged_record_handler(nullptr);
  if (previous_damaged_) set_damaged_record_handler(RecordPipelineStop::at_damaged_record);
  previous_fatal_ = set_fatal_handler([this](const FatalReport& r) {
    FatalHandler previous = previous_fatal_;
    RecordPipelineStop::drain();
    if (previous) previous(r);
  });
  RecordPipelineStop::running = this;
  RecordPipelineStop::reader = std::this_thread::get_id();
}

RecordPipeline::~RecordPipeline() {
  if (RecordPipelineStop::running == this) RecordPipelineStop::running = nullptr;
  set_damaged_record_handler(previous_damaged_);
  set_fatal_handler(std::move(previous_fatal_));
}

void RecordPipeline::copy_record(char* to, const char* from) {
#ifdef TALLOWAY_STREAM_STORES
  if (streaming_) {
    // Eight bytes at a time past the cache; the last bytes of a record whose length
    // is not a multiple of eight through a word of this thread's.
    std::size_t i = 0;
    for (; i + 8 <= record_bytes_; i += 8) {
      long long w;
      std::memcpy(&w, from + i, 8);
      _mm_stream_si64(reinterpret_cast<long long*>(to + i), w);
    }
    if (i < record_bytes_) {
      long long w = 0;
      std::memcpy(&w, from + i, record_bytes_ - i);
      _mm_stream_si64(reinterpret_cast<long long*>(to + i), w);
    }
    return;
  }
#endif
  std::memcpy(to, from, record_bytes_);
}

void RecordPipeline::hand_on_block() {
  if (filled_ == 0) return;
  if (current_ == kSink) {  // a write failed: nothing more is made into lines
    filled_ = 0;
    return;
  }
#ifdef TALLOWAY_STREAM_STORES
  if (streaming_) _mm_sfence();  // the copies are seen before the item is
#endif
  const Item item{static_cast<std::uint32_t>(current_), static_cast<std::uint32_t>(filled_)};
  pipeline_.input().append(reinterpret_cast<const char*>(&item), sizeof item);
  pipeline_.end_item();
  filled_ = 0;
  // The next block of the ring once its lines are made. After a write failed the
  // pipeline makes no more lines (a block may never be released): the reading goes
  // on into the sink until the command sees the failure.
  const std::size_t next = (current_ + 1) % kBlocks;
  if (blocks_[next].busy.load(std::memory_order_acquire)) {
    std::unique_lock lock(released_mu_);
    while (blocks_[next].busy.load(std::memory_order_acquire) && pipeline_.error() == 0)
      released_.wait_for(lock, std::chrono::milliseconds(10));
  }
  if (blocks_[next].busy.load(std::memory_order_acquire)) {
    current_ = kSink;
    return;
  }
  current_ = next;
  blocks_[current_].busy.store(true, std::memory_order_relaxed);
}

void RecordPipeline::release(std::size_t block) {
  {
    std::lock_guard lock(released_mu_);
    blocks_[block].busy.store(false, std::memory_order_release);
  }
  released_.notify_one();
}

int RecordPipeline::finish() {
  if (RecordPipelineStop::running == this) RecordPipelineStop::running = nullptr;
  hand_on_block();
  return pipeline_.finish();
}

}  // namespace talloway
