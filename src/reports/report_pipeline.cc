// The pipelined batch run of a report (report_pipeline.h).
//
// A batch is a run of items, each one band print or bytes sent outside a band:
//   'B', the BandDef's address, the band's capture (Band::capture_size() bytes)
//   'R', a 4-byte length, the bytes
// A worker fills each band print on a Band of its own for that definition. For the raw
// output the block written is the bytes themselves; for the text output it is
//   1 when the batch ended at the top of a page, where the batch's input is and its
//   length (the pipeline keeps a batch's input until its output is written), the page
//   text a carriage started at the top of a page made of the batch
// and the writer writes the text, or, while the batches do not start at the top of a
// page, fills the batch again from its input, on Bands of its own, and lays the bytes
// out on its own carriage (the one that saw every batch since).
#include "reports/report_pipeline.h"


#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reports/band.h"
#include "reports/printed_page.h"
#include "reports/report.h"

namespace talloway {
namespace {

constexpr char kBandItem = 'B', kBytesItem = 'R';
constexpr std::size_t kTextHeader = 1 + sizeof(const char*) + sizeof(std::size_t);

// A carriage whose pages go, as text, to whatever string it is pointed at (none: they
// are dropped).
struct PageText {
  std::string* into = nullptr;
  PrintCarriage carriage{[this](const PrintedPage& page) {
    if (into != nullptr) append_page_text(*into, page);
  }};
};

// What one thread's Format calls keep from batch to batch.
struct WorkerState {
  std::vector<std::pair<const BandDef*, std::unique_ptr<Band>>> bands;
  std::string raw;
  PageText pages;

  Band& band_for(const BandDef* def) {
    for (auto& [d, band] : bands)
      if (d == def) return *band;
    bands.emplace_back(def, std::make_unique<Band>(*def));
    return *bands.back().second;
  }
};

class PipelinedRun : public BandCapture {
 public:
  PipelinedRun(ReportOutput output, const OrderedPipeline::Write& write, PipelineOptions options)
      : output_(output), write_(write), workers_(options.workers < 0 ? default_pipeline_workers() : options.workers),
        item_limit_(2 * options.batch_bytes),
        states_(make_states(workers_ + 1)),
        pipe_([this](std::string_view in, std::string& out) { format(in, out); },
              [this](std::string_view block) { return write_block(block); },
              PipelineOptions{workers_, options.batch_bytes}),
        in_(&pipe_.input()) {}

  void band(Band& band) override {
    if (!band.capturable()) {
      band.fill();
      bytes(band.text());
      return;
    }
    const BandDef* def = &band.def();
    char* out = in_->extend(1 + sizeof def + band.capture_size());
    out[0] = kBandItem;
    std::memcpy(out + 1, &def, sizeof def);
    band.capture(out + 1 + sizeof def);
    if (in_->size() >= item_limit_) end_item();
  }

  void bytes(std::string_view bytes) override {
    if (bytes.empty()) return;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    char* out = in_->extend(1 + sizeof n + bytes.size());
    out[0] = kBytesItem;
    std::memcpy(out + 1, &n, sizeof n);
    std::memcpy(out + 1 + sizeof n, bytes.data(), bytes.size());
    if (in_->size() >= item_limit_) end_item();
  }

  void page_end() override { end_item(); }

  int finish() {
    int err = pipe_.finish();
    if (output_ == ReportOutput::Text && writer_behind_) {
      // The page the stream left unfinished, as the text destination ends a job.
      std::string text;
      writer_.into = &text;
      writer_.carriage.finish();
      writer_.into = nullptr;
      if (err == 0 && !text.empty()) err = write_(text);
    }
    return err;
  }

 private:
  // The batch being gathered changes only here.
  void end_item() {
    pipe_.end_item();
    in_ = &pipe_.input();
  }

  static std::vector<std::unique_ptr<WorkerState>> make_states(int n) {
    std::vector<std::unique_ptr<WorkerState>> v;
    for (int i = 0; i < n; ++i) v.push_back(std::make_unique<WorkerState>());
    return v;
  }

  // The printer's bytes of a batch, appended to raw.
  static void fill_batch(WorkerState& state, std::string_view in, std::string& raw) {
    const char* p = in.data();
    const char* end = p + in.size();
    while (p < end) {
      if (*p == kBandItem) {
        const BandDef* def = nullptr;
        std::memcpy(&def, p + 1, sizeof def);
        Band& band = state.band_for(def);
        p += 1 + sizeof def;
        band.fill_captured(p);
        p += band.capture_size();
        raw += band.text();
      } else {
        std::uint32_t n = 0;
        std::memcpy(&n, p + 1, sizeof n);
        raw.append(p + 1 + sizeof n, n);
        p += 1 + sizeof n + n;
      }
    }
  }

  void format(std::string_view in, std::string& out) {
    WorkerState& state = *states_[static_cast<std::size_t>(pipe_.format_thread())];
    if (output_ == ReportOutput::Raw) {
      fill_batch(state, in, out);
      return;
    }
    state.raw.clear();
    fill_batch(state, in, state.raw);
    out.assign(kTextHeader, '\0');
    state.pages.into = &out;
    state.pages.carriage.feed(state.raw);
    state.pages.into = nullptr;
    out[0] = state.pages.carriage.at_page_start() ? 1 : 0;
    const char* from = in.data();
    const std::size_t size = in.size();
    std::memcpy(&out[1], &from, sizeof from);
    std::memcpy(&out[1 + sizeof from], &size, sizeof size);
    state.pages.carriage.reset();
  }

  // The printer's bytes of a batch whose input is named in its text block, filled again
  // on the writer's own Bands (the state no worker uses: the one of the calling thread,
  // which formats nothing while there are workers, and writes right after it formats
  // when there are none).
  const std::string& refill(std::string_view block) {
    const char* from = nullptr;
    std::size_t size = 0;
    std::memcpy(&from, block.data() + 1, sizeof from);
    std::memcpy(&size, block.data() + 1 + sizeof from, sizeof size);
    WorkerState& state = *states_[static_cast<std::size_t>(workers_)];
    state.raw.clear();
    fill_batch(state, std::string_view(from, size), state.raw);
    return state.raw;
  }

  int write_block(std::string_view block) {
    if (output_ == ReportOutput::Raw) return write_(block);
    const bool ends_at_page_top = block[0] != 0;
    const std::string_view text = block.substr(kTextHeader);
    if (!writer_behind_) {
      // The batch began at the top of a page: the worker's text is the text.
      if (!text.empty())
        if (int err = write_(text)) return err;
      if (!ends_at_page_top) {
        // The next batches do not begin at the top of a page: the writer's carriage
        // takes over from where this batch left the paper.
        writer_behind_ = true;
        writer_.carriage.reset();
        writer_.carriage.feed(refill(block));
      }
      return 0;
    }
    writer_text_.clear();
    writer_.into = &writer_text_;
    writer_.carriage.feed(refill(block));
    writer_.into = nullptr;
    if (writer_.carriage.at_page_start()) {
      writer_behind_ = false;
      writer_.carriage.reset();
    }
    return writer_text_.empty() ? 0 : write_(writer_text_);
  }

  const ReportOutput output_;
  const OrderedPipeline::Write& write_;
  const int workers_;
  const std::size_t item_limit_;  // a batch is cut here even within a page
  std::vector<std::unique_ptr<WorkerState>> states_;
  // The writer thread's own.
  bool writer_behind_ = false;
  PageText writer_;
  std::string writer_text_;
  OrderedPipeline pipe_;  // its threads use everything above
  ByteBuffer* in_;        // the batch being gathered (the producer's)
};

}  // namespace

int run_report_pipelined(void (*procedure)(), ReportOutput output, const OrderedPipeline::Write& write,
                         PipelineOptions options) {
  PipelinedRun run(output, write, options);
  set_band_capture(&run);
  try {
    procedure();
  } catch (...) {
    set_band_capture(nullptr);
    throw;
  }
  set_band_capture(nullptr);
  const int err = run.finish();
  raise_closed_pipe(err);
  return err;
}

}  // namespace talloway
