// The pipelined batch run of a report (report_pipeline.h).
//
// A batch is a run of items, each one band print or bytes sent outside a band:
//   'B', the BandDef's address, the band's capture (as BandCapture lays it, report.h)
//   'R', a 4-byte length, the bytes
// A worker fills each band print on a Band of its own for that definition. For the raw
// output the block written is the bytes themselves; for the text output it is
//   1 when the batch ended at the top of a page, where the batch's input is and its
//   length (the pipeline keeps a batch's input until its output is written), the text
//   of every line a TextCarriage started at the top of a page finished in the batch
// and the writer writes the text, or, while the batches do not start at the top of a
// page, fills the batch again from its input, on Bands of its own, and lays the bytes
// out on its own carriage (the one that saw every batch since). A worker's bands hand
// their text straight to its carriage: nothing is gathered in between.
#include "reports/report_pipeline.h"


#include <array>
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

constexpr char kBandItem = BandCapture::kBandItem, kBytesItem = 'R';
constexpr std::size_t kTextHeader = 1 + sizeof(const char*) + sizeof(std::size_t);

// What one thread's Format calls keep from batch to batch.
struct WorkerState {
  std::vector<std::unique_ptr<Band>> owned;
  TextCarriage carriage;

  // The Band for each definition, found from the definition's address in a small table
  // (a report prints a handful of bands, one after another in turn: a search of a list
  // would cost a few mispredicted branches a band); past half the table, in a list.
  static constexpr std::size_t kTable = 32;
  std::array<std::pair<const BandDef*, Band*>, kTable> table{};
  std::vector<std::pair<const BandDef*, Band*>> more;

  Band& band_for(const BandDef* def) {
    std::size_t i = (reinterpret_cast<std::uintptr_t>(def) >> 4) % kTable;
    for (; table[i].first != nullptr; i = (i + 1) % kTable)
      if (table[i].first == def) return *table[i].second;
    for (const auto& [d, band] : more)
      if (d == def) return *band;
    owned.push_back(std::make_unique<Band>(*def));
    Band* band = owned.back().get();
    if (owned.size() <= kTable / 2) table[i] = {def, band};
    else more.emplace_back(def, band);
    return *band;
  }
};

class PipelinedRun : public BandCapture {
 public:
  PipelinedRun(ReportOutput output, const OrderedPipeline::Write& write, PipelineOptions options)
      : BandCapture(nullptr, 2 * options.batch_bytes),
        output_(output), write_(write), workers_(options.workers < 0 ? default_pipeline_workers() : options.workers),
        states_(make_states(workers_ + 1)),
        pipe_([this](std::string_view in, std::string& out) { format(in, out); },
              [this](std::string_view block) { return write_block(block); },
              PipelineOptions{workers_, options.batch_bytes, options.in_flight_per_worker}) {
    in_ = &pipe_.input();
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
      writer_state_.carriage.finish(text);
      if (err == 0 && !text.empty()) err = write_(text);
    }
    return err;
  }

 private:
  void uncapturable(Band& band) override {
    band.fill();
    bytes(band.text());
  }
  void full() override { end_item(); }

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

  // The items of a batch, each band filled on the state's Band for it; each piece of
  // the printer's bytes is handed to take(piece) in order.
  template <class Take>
  static void fill_batch(WorkerState& state, std::string_view in, Take&& take) {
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
        take(band.text());
      } else {
        std::uint32_t n = 0;
        std::memcpy(&n, p + 1, sizeof n);
        take(std::string_view(p + 1 + sizeof n, n));
        p += 1 + sizeof n + n;
      }
    }
  }

  // The batch laid out as text on the state's carriage from where it stands, its text
  // appended to out.
  static void lay_text(WorkerState& state, std::string_view in, std::string& out) {
    fill_batch(state, in, [&](std::string_view piece) { state.carriage.feed(piece, out); });
  }

  void format(std::string_view in, std::string& out) {
    WorkerState& state = *states_[static_cast<std::size_t>(pipe_.format_thread())];
    if (output_ == ReportOutput::Raw) {
      fill_batch(state, in, [&](std::string_view piece) { out += piece; });
      return;
    }
    out.assign(kTextHeader, '\0');
    state.carriage.reset();
    lay_text(state, in, out);
    out[0] = state.carriage.at_page_start() ? 1 : 0;
    const char* from = in.data();
    const std::size_t size = in.size();
    std::memcpy(&out[1], &from, sizeof from);
    std::memcpy(&out[1 + sizeof from], &size, sizeof size);
  }

  // The batch whose input is named in its text block, laid out again on the writer's
  // carriage, its text appended to out. The writer fills on Bands of its own: the
  // writes come one at a time, from whichever thread, while others format.
  void refill(std::string_view block, std::string& out) {
    const char* from = nullptr;
    std::size_t size = 0;
    std::memcpy(&from, block.data() + 1, sizeof from);
    std::memcpy(&size, block.data() + 1 + sizeof from, sizeof size);
    lay_text(writer_state_, std::string_view(from, size), out);
  }

  // A text block's worker laid the batch out on a carriage started at the top of a
  // page, and gave out every line it finished. While the batches begin at the top of a
  // page, that is the text; once one ends within a page, the writer's carriage lays
  // the batches out from where it left the paper, until one ends at the top of a page.
  int write_block(std::string_view block) {
    if (output_ == ReportOutput::Raw) return write_(block);
    const bool ends_at_page_top = block[0] != 0;
    const std::string_view text = block.substr(kTextHeader);
    if (!writer_behind_) {
      if (!text.empty())
        if (int err = write_(text)) return err;
      if (!ends_at_page_top) {
        // The lines the worker gave out are written: the writer's carriage goes over
        // the batch again only to stand where the worker's stopped.
        writer_behind_ = true;
        writer_state_.carriage.reset();
        writer_text_.clear();
        refill(block, writer_text_);
      }
      return 0;
    }
    writer_text_.clear();
    refill(block, writer_text_);
    if (writer_state_.carriage.at_page_start()) writer_behind_ = false;
    return writer_text_.empty() ? 0 : write_(writer_text_);
  }

  const ReportOutput output_;
  const OrderedPipeline::Write& write_;
  const int workers_;
  std::vector<std::unique_ptr<WorkerState>> states_;
  // The writing's own (one write at a time, from whichever thread).
  bool writer_behind_ = false;
  WorkerState writer_state_;  // its Bands and its carriage (the one that saw every batch since)
  std::string writer_text_;
  OrderedPipeline pipe_;  // its threads use everything above
  // (in_, BandCapture's: the batch being gathered, the producer's; item_limit_: a batch
  // is cut there even within a page)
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
