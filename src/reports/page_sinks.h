// Printer destinations that turn the byte stream into something for people before
// it goes on to another destination (the inner sink):
//   text  each page as UTF-8 text as it reads on paper (printed_page.h), handed on
//         as soon as the page is done;
//   PDF   the whole job as one PDF document (pdf_pages.h), handed on when the job
//         ends; a fault then is the inner sink's, and a retry goes on from where
//         it stopped (the inner sink's own retry, for a command its whole job).
// And the destination that keeps each job as a new file in a directory:
//   job files  "talloway-YYYYMMDD-HHMMSS-N.EXT" in the directory (N the first number
//         not taken), written through the Env under a temporary name, synced and
//         renamed when complete, so that a program watching the directory never
//         sees half a file; an existing file is never written over.
#pragma once
#include <memory>
#include <string>

#include "reports/printer.h"

namespace talloway {

std::unique_ptr<PrinterSink> make_text_pages_sink(std::unique_ptr<PrinterSink> inner);
std::unique_ptr<PrinterSink> make_pdf_pages_sink(std::unique_ptr<PrinterSink> inner,
                                                 std::string title);
std::unique_ptr<PrinterSink> make_job_files_sink(std::string directory, std::string extension);

// The PDF destinations of the printer setting:
//   "pdf:DIR"       each report a new PDF file in DIR
//   "|pdf:COMMAND"  each report a PDF on the standard input of COMMAND (run as a
//                   "|command" destination is: /bin/sh -c, its status checked)
// nullptr when the setting is neither.
std::unique_ptr<PrinterSink> make_pdf_destination(const std::string& setting);

}  // namespace talloway
