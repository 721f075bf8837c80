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
// The page heading adds 1 to PAGENO and sets LINENO to 1 + its lines; body bands and
// the footing (fill lines included) add their lines to LINENO. A band whose output
// the printer lost (printer.h) is not counted. No form feed is ever sent: every page
// is heading + body length + footing lines long.
#pragma once
#include <cstdint>
#include <optional>

#include "reports/band.h"

namespace talloway {

struct ReportDef {
  std::uint8_t body_length;
  const BandDef* heading;  // nullptr: none
  const BandDef* footing;  // nullptr: none
};

class Report {
 public:
  explicit Report(const ReportDef& def);

  void open();
  void print(Band& band);
  void close();
  bool is_open() const { return open_; }
  int body_count() const { return count_; }

  // The page heading band (for its band variables, such as the heading date).
  Band* heading() { return heading_ ? &*heading_ : nullptr; }

 private:
  void print_heading();
  void print_footing();
  bool write(Band& band);

  const ReportDef& def_;
  std::optional<Band> heading_;
  std::optional<Band> footing_;
  bool open_ = false;
  std::int16_t count_ = 0;
};

// The page footing of every report: three blank lines at the foot of the page.
extern const BandDef kPageFooting;

// The printer reset: one CR, sent by printing the only band of an auxiliary report
// without heading or footing (body length 66) and closing it at once.
void printer_reset();

}  // namespace talloway
