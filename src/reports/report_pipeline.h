// A report run for a batch command: the procedure runs on the calling thread as from
// the menus (file manager, filters, totals, groups, page breaks; procedure.h says what
// a batch run leaves out), but its bands are captured (report.h) instead of filled;
// worker threads of an ordered pipeline (base/ordered_pipeline.h) fill them into the
// printer's bytes and, for the text output, lay those bytes out as pages
// (printed_page.h); one thread writes the results in order. The output is byte for
// byte what the printer, or the text pages destination, gets from the same report run
// sequentially.
//
// Batches are cut where a page's footing ends, so a worker reads its batch's pages
// from the top of a page. When a batch does not end at the top of a page (a field
// holding CR or LF moved the lines, or a report without footings), the writer lays out
// the batches that follow on its own carriage until one ends at the top of a page.
//
// For outputs without a printer that can fault or a keyboard that can stop the report:
// nothing is written to the printer meanwhile, and a failed write is only reported when
// the run is over (the report itself runs to its end); a reader of the output that has
// gone (a closed pipe) ends the program by SIGPIPE, as a write on its thread would.
#pragma once
#include <string_view>

#include "base/ordered_pipeline.h"

namespace talloway {

enum class ReportOutput { Raw, Text };

// Runs the report procedure, writing its output through write. Returns the first
// failure write gave, 0 when everything was written.
int run_report_pipelined(void (*procedure)(), ReportOutput output, const OrderedPipeline::Write& write,
                         PipelineOptions options = {});

}  // namespace talloway
