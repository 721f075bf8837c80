// The report engine's page handling (see report.h).
#include "reports/report.h"

#include "base/clock.h"
#include "domain/shared_vars.h"
#include "reports/printer.h"

namespace talloway {
namespace {
BandCapture* g_capture = nullptr;
}  // namespace

void set_band_capture(BandCapture* capture) { g_capture = capture; }
BandCapture* band_capture() { return g_capture; }

// The capture is read once here, so a later set_band_capture does not redirect this report. def is
// kept by reference and must outlive it.
Report::Report(const ReportDef& def) : def_(def), capture_(g_capture) {
  if (def.heading) heading_.emplace(*def.heading);
  if (def.footing) footing_.emplace(*def.footing);
}

// On every band's way: laid where it is called.
[[gnu::always_inline]] inline bool Report::write(Band& band) {
  if (capture_ != nullptr) {
    capture_->band(band);
    return true;
  }
  band.fill();
  return printer_write(band.text());
}

void Report::print_heading() {
  if (heading_) {
    if (heading_date_var_ >= 0) heading_->set_var(heading_date_var_, today());
    write(*heading_);
    ++PAGENO;
    LINENO = static_cast<std::int16_t>(1 + heading_->line_count());
  }
  count_ = 0;
}

void Report::print_footing() {
  if (!footing_) return;
  // With a body of 60 lines and 57 counted, 3 line feeds follow. A count past the body gives 0,
  // since a negative fill would become a huge size in append.
  const int fill = count_ > def_.body_length ? 0 : def_.body_length - count_;
  std::string out = "\r";
  out.append(static_cast<std::size_t>(fill), '\n');
  bool written = true;
  if (capture_ != nullptr) {
    capture_->bytes(out);
    capture_->band(*footing_);
    capture_->page_end();
  } else {
    footing_->fill();
    out += footing_->text();
    written = printer_write(out);
  }
  if (written) count_lines(fill + footing_->line_count());
}

void Report::open() {
  if (open_) return;
  printer_open();
  open_ = true;
  count_ = 0;
  print_heading();
}

void Report::print_any(Band& band) {
  if (!open_) open();
  if (count_ + band.line_count() > def_.body_length) {
    // A band of 70 lines on a 60-line body leaves the count at 70, so the next band skips the
    // footing and starts with a heading.
    if (count_ <= def_.body_length) print_footing();
    print_heading();
  }
  if (write(band)) count_lines(band.line_count());
}

void Report::close() {
  if (!open_) return;
  print_footing();
  printer_close();
  open_ = false;
}

const BandDef kPageFooting{BandDef::Footing, {}, {}, {}, {}};

namespace {
// A captured print stores this definition's address for a worker to read later, so it needs static
// lifetime.
constexpr BandDef kResetBand{BandDef::Raw, {}, {}, {}, "\r"};
constexpr ReportDef kResetReport{66, nullptr, nullptr};
}  // namespace

void printer_reset() {
  Report reset(kResetReport);
  Band band(kResetBand);
  // The report is still closed, so this print opens it; without a footing, close adds no line
  // feeds.
  reset.print(band);
  reset.close();
}

}  // namespace talloway
