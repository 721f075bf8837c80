// A batch command's output made record by record through the ordered pipeline
// (base/ordered_pipeline.h): the command's own thread reads the files and hands on
// each record's buffer as it stands after the read (a fixed number of bytes, a copy),
// worker threads turn the records into lines, and one writer writes the lines in the
// order the records were read.
//
// The copies go into a ring of blocks of this object's own, written past the reading
// thread's cache (the worker that formats them reads them from memory; the reading
// thread neither waits for their cache lines nor loses its own to them). A full block
// is handed on as one item; a block is written again only once its lines are made.
//
// Invariants:
//   - the output is the same bytes, in the same order, whatever the number of threads:
//     a line depends on its record's bytes alone;
//   - a command stopped while its pipeline runs (a damaged record, a failure that ends
//     the program) first has every line of the records read before it written, then
//     on_stop run, then the stop as before: no line is left cut in two.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/ordered_pipeline.h"
#include "files/declaration.h"
#include "files/file_engine.h"

namespace talloway {

class RecordPipeline {
 public:
  // Appends the line of one record (record_bytes bytes) to out; runs on any thread.
  using Line = std::function<void(const char* record, std::string& out)>;
  // Writes a block of lines; 0 or an errno code, which stops the pipeline.
  using Write = std::function<int(std::string_view block)>;

  RecordPipeline(std::size_t record_bytes, Line line, Write write, std::function<void()> on_stop = {});
  ~RecordPipeline();
  RecordPipeline(const RecordPipeline&) = delete;
  RecordPipeline& operator=(const RecordPipeline&) = delete;

  // Hands on the record_bytes bytes at record (the record buffer just read).
  void add(const void* record) {
    if (filled_ == per_block_) hand_on_block();
    copy_record(block_at(current_) + filled_ * stride_, static_cast<const char*>(record));
    ++filled_;
  }
  // The first write failure so far (0 while none): the reading may stop on it.
  int error() const { return pipeline_.error(); }
  // Writes every line handed on; the first write failure's code, 0 when all was written.
  int finish();

 private:
  friend struct RecordPipelineStop;
  struct Block {
    std::atomic<bool> busy{false};  // handed on, its lines not yet made
  };
  char* block_at(std::size_t i) { return ring_.get() + i * block_bytes_; }
  void copy_record(char* to, const char* from);
  void hand_on_block();
  void release(std::size_t block);

  std::size_t record_bytes_;
  std::size_t stride_;       // record_bytes_ rounded up to 8
  std::size_t per_block_;    // records a block holds
  std::size_t block_bytes_;
  bool streaming_;           // copies past the cache (workers read them), else plain
  std::unique_ptr<char, void (*)(void*)> ring_;
  std::unique_ptr<Block[]> blocks_;
  std::size_t current_ = 0;  // the block being filled
  std::size_t filled_ = 0;   // records in it
  std::mutex released_mu_;
  std::condition_variable released_;
  OrderedPipeline pipeline_;
  std::function<void()> on_stop_;
  DamagedRecordHandler previous_damaged_;
  FatalHandler previous_fatal_;
};

// The bytes of a record buffer that its fields take, from its start: what
// RecordPipeline hands on for a file's records.
std::size_t record_buffer_bytes(std::span<const FieldDecl> fields);

}  // namespace talloway
