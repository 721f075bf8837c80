// The one shape of every report procedure, driven by a constant definition:
//
//   1 end-of-data := false; blank the driving record buffer; report totals := 0
//   2 printer reset
//   3 SET the driving key
//   4 next-record step: EOF -> end of data; else NEXT (with a filter: again while the
//     record fails it); a computed band variable is set from each record read
//   5 heading date := today      6 open the report      7 start a group
//   8 while not end of data: remember POINTER; detail; keyboard check; add the
//     record's amounts to the totals; next-record step; heading date := today; when
//     the group field changed: end the group, start the next
//   9 end the group     10 report total; keyboard check     11 close     12 return
//
//   start a group: group totals := 0; group heading; keyboard check; save the group
//                  field (its full stored width)
//   end a group:   GET the remembered record; group total; keyboard check; SKIP -1
//                  and NEXT, which reads the record that was current again
//
// In a batch run, whose bands are captured (report.h), the next-record step asks NEXT
// alone and takes "no record" as the end of data: nothing reads the file after the
// report, and the records read are the same. The heading date is set as each heading
// prints, not after every record: nothing else shows it. Ending a group there leaves out the GET
// and the SKIP -1 and NEXT when the group total shows no field of a record: together
// they change nothing but what that band would see.
//
// Keyboard check: every waiting key is read; Ctrl+Esc closes the report (the page is
// filled and its footing printed) and the procedure returns at once.
#pragma once
#include <cstdint>
#include <span>

#include "files/file_engine.h"
#include "reports/band.h"
#include "reports/report.h"

namespace talloway {

// A total: a band variable of the group-total or report-total band, and the amount
// added to it for every record (a record field, or a variable of the detail band).
struct TotalDef {
  enum Where : std::uint8_t { Group, Report };
  Where where;
  std::uint8_t var;
  Source amount;
};

struct ReportProcedure {
  const ReportDef* report;
  ManagedFile* file;
  const Key* key;
  const BandDef* detail;
  const BandDef* report_total;          // nullptr: none
  // Groups (nullptr: not grouped): the group field's bytes and width.
  const BandDef* group_heading = nullptr;
  const BandDef* group_total = nullptr;
  const char* group_field = nullptr;
  std::uint8_t group_width = 0;
  std::span<const TotalDef> totals{};
  // The heading date: a band variable of the page heading, -1 for none.
  std::int8_t heading_date_var = -1;
  // Filter of the next-record step (nullptr: every record).
  bool (*filter)() = nullptr;
  // Sets band variables of the detail band from each record read (nullptr: none).
  void (*computed)(Band& detail) = nullptr;
};

void run_report(const ReportProcedure& proc);

}  // namespace talloway
