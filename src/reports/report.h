// The report engine: one report definition (body length, page heading, page footing)
// and the page handling of its bands.
//
//   open     if closed: open the printer, print the page heading; count := 0
//   print    a body band: when count + its lines exceed the body length the page is
//            full: the footing prints (unless count already exceeds the body), then
//            the heading; the band is written; count += its lines. A band of 0 lines
//            therefore never starts a page. Printing into a closed report opens it.
//   close    if open: the footing prints (filling the page: one CR, one LF per body
//            line left, the footing's template); the report is closed.
//
// The page heading adds 1 to PAGENO and sets LINENO to 1 + its lines (a heading
// dated as it prints, date_headings, gets today's date first); body bands and
// the footing (fill lines included) add their lines to LINENO. A band whose output
// the printer lost (printer.h) is not counted. No form feed is ever sent: every page
// is heading + body length + footing lines long.
//
// While a band capture is set (a batch run, report_pipeline.h), the bands of a report
// made meanwhile are not filled here: each print is handed to the capture as it
// happens, in order, with the bytes the engine sends outside bands. The page logic
// runs as it always does, and no band is lost: the captured output has no printer that
// can fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/byte_buffer.h"
#include "domain/shared_vars.h"
#include "reports/band.h"

namespace talloway {

struct ReportDef {
  std::uint8_t body_length;
  const BandDef* heading;  // nullptr: none
  const BandDef* footing;  // nullptr: none
};

// Takes the bands' prints in place of the printer. A print is laid down at once, as
// an item at the end of the buffer the capture gathers into:
//   kBandItem, the BandDef's address, the band's capture (Band::capture_size() bytes)
// (inline: a report prints a few bands a record). A band that cannot be captured, and
// a buffer that has reached the capture's limit, go to the capture's own handling.
class BandCapture {
 public:
  static constexpr char kBandItem = 'B';

  virtual ~BandCapture() = default;
  // A band prints: its sources and band variables as they are now.
  void band(Band& band) {
    if (!band.capturable()) [[unlikely]] {
      uncapturable(band);
      return;
    }
    const BandDef* def = &band.def();
    char* out = in_->extend(1 + sizeof def + band.capture_size());
    out[0] = kBandItem;
    std::memcpy(out + 1, &def, sizeof def);
    band.capture(out + 1 + sizeof def);
    if (in_->size() >= item_limit_) [[unlikely]] full();
  }
  // Bytes sent outside a band.
  virtual void bytes(std::string_view bytes) = 0;
  // A page's footing has been sent.
  virtual void page_end() = 0;

 protected:
  BandCapture(ByteBuffer* in, std::size_t item_limit) : in_(in), item_limit_(item_limit) {}
  // A band that cannot be captured prints.
  virtual void uncapturable(Band& band) = 0;
  // The buffer holds item_limit bytes or more (after a print).
  virtual void full() = 0;

  ByteBuffer* in_;  // where the prints go
  const std::size_t item_limit_;
};
// nullptr: the bands go to the printer.
void set_band_capture(BandCapture* capture);
BandCapture* band_capture();

class Report {
 public:
  explicit Report(const ReportDef& def);

  void open();
  // Laid where the procedure prints (a few bands a record): the usual print of a batch
  // run (the report open, the band fits on the page) is captured without a call.
  [[gnu::always_inline]] void print(Band& band) {
    if (capture_ != nullptr && open_ && count_ + band.line_count() <= def_.body_length) [[likely]] {
      capture_->band(band);
      count_lines(band.line_count());
      return;
    }
    print_any(band);
  }
  void close();
  bool is_open() const { return open_; }
  int body_count() const { return count_; }

  // The page heading band (for its band variables, such as the heading date).
  Band* heading() { return heading_ ? &*heading_ : nullptr; }
  // From now on, each page heading's band variable var is set to today's date just
  // before the heading prints (-1: never).
  void date_headings(int var) { heading_date_var_ = var; }

 private:
  void print_any(Band& band);
  // A band's or the footing's lines, printed: on the page and in LINENO.
  void count_lines(int lines) {
    count_ = static_cast<std::int16_t>(count_ + lines);
    LINENO = static_cast<std::int16_t>(LINENO + lines);
  }
  void print_heading();
  void print_footing();
  bool write(Band& band);

  const ReportDef& def_;
  std::optional<Band> heading_;
  std::optional<Band> footing_;
  bool open_ = false;
  std::int16_t count_ = 0;
  int heading_date_var_ = -1;
  BandCapture* const capture_;  // the band capture set when the report was made
};

// The page footing of every report: three blank lines at the foot of the page.
extern const BandDef kPageFooting;

// The printer reset: one CR, sent by printing the only band of an auxiliary report
// without heading or footing (body length 66) and closing it at once.
void printer_reset();

}  // namespace talloway
