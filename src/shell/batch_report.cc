// `talloway report NAME [--date DATE] [--output FILE] [--raw | --pdf FILE]`: one of
// the reports, run by its own procedure exactly as the reports menu runs it, with
// the byte stream the printer would get made into UTF-8 text, page by page as it
// reads on paper, and written to standard output or FILE. --raw writes the printer's
// bytes themselves (code page 437, CR and LF as sent); --pdf writes the pages as a
// PDF document to FILE ("-": standard output). --date is the date the report is made for: the due date of
// `due`; for every other report today's date, which its page headings print. There is no keyboard:
// nothing stops the report half way. The text and --raw outputs are made side by side
// with the reading (reports/report_pipeline.h); the PDF from the whole stream at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "domain/shared_vars.h"
#include "reports/pdf_pages.h"
#include "reports/printer.h"
#include "reports/report_pipeline.h"
#include "reports/reports.h"
#include "screen/console.h"
#include "shell/batch_commands.h"
#include "shell/batch_fields.h"

namespace talloway {

namespace {

struct NamedReport {
  const char* name;
  void (*procedure)();
};

const NamedReport kReports[] = {
    {"due", PRNTMANDUE},        {"entries", PRNTENTRY},     {"byref", REFREPT},
    {"costs", PRMNTCOS},        {"summary", PRSUMCOS},      {"bytype", TYPERPT},
    {"summarybytype", SUMTYPRPT}, {"equipment", LSTMAST},   {"bylocation", PRMASLOC},
    {"values", PRVALRPT},       {"schedules", MNTLIST},     {"descriptions", DSCLIST},
    {"locations", PRLOCTN},     {"history", HSTRPT},
};

// The keyboard and screen of a run without a terminal: no key is ever waiting.
class NoConsole : public Console {
 public:
  void present(const CellScreen&) override {}
  int read_key() override { return 0; }
  int peek_key() override { return 0; }
  void beep(int) override {}
  bool take_break() override { return false; }
};

std::string report_names() {
  std::string names;
  for (const NamedReport& r : kReports) names += std::string(names.empty() ? "" : " ") + r.name;
  return names;
}

}  // namespace

int batch_report(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("report", args, {{"--date", true}, {"--output", true}, {"--raw", false}, {"--pdf", true}},
                  1, 1, parsed))
    return kBatchError;
  const bool pdf = parsed.has("--pdf");
  if (pdf && (parsed.has("--raw") || parsed.has("--output"))) {
    batch_error("report", "--pdf FILE writes the PDF to FILE: it goes with neither --raw nor --output");
    return kBatchError;
  }
  const NamedReport* report = nullptr;
  for (const NamedReport& r : kReports)
    if (parsed.positional[0] == r.name) report = &r;
  if (!report) {
    batch_error("report", "no report named '" + parsed.positional[0] + "'; the reports are: " +
                              report_names());
    return kBatchError;
  }
  std::int32_t date = 0;
  if (!date_option("report", parsed, date)) return kBatchError;
  if (parsed.has("--date") && report->procedure != PRNTMANDUE) set_today(date);
  if (!open_batch_files_for_reading("report")) return kBatchError;
  read_ahead_batch_files();

  int fd = 1;
  const bool named = pdf || parsed.has("--output");
  const std::string file = !named ? "" : pdf ? parsed.options["--pdf"] : parsed.options["--output"];
  const bool to_file = named && file != "-";  // "-": standard output
  if (to_file) {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      batch_error("report", file + ": " + std::strerror(errno));
      return kBatchError;
    }
  }
  // The PDF is made from the whole stream once the report is done; the other outputs
  // are made as the report runs and never reach the printer.
  auto gathered = std::make_unique<MemorySink>();
  MemorySink* stream = gathered.get();
  set_printer(std::move(gathered));
  NoConsole no_console;
  set_console(&no_console);
  reset_shared_variables();
  DUEDATE = date;
  int error = 0;
  if (pdf) {
    report->procedure();
    std::string document, why;
    if (!stream_to_pdf(stream->bytes, std::string("TALLOWAY ") + report->name, document, why)) {
      batch_error("report", why);
      ::close(fd);
      set_printer(std::make_unique<MemorySink>());
      set_console(nullptr);
      return kBatchError;
    }
    if (!write_all(fd, document)) error = errno;
  } else {
    error = run_report_pipelined(report->procedure, parsed.has("--raw") ? ReportOutput::Raw : ReportOutput::Text,
                                 [fd](std::string_view block) { return write_all(fd, block) ? 0 : errno; });
  }
  set_printer(std::make_unique<MemorySink>());
  set_console(nullptr);
  if (to_file && ::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    batch_error("report", std::string(to_file ? file : "standard output") +
                              ": " + std::strerror(error));
    return kBatchError;
  }
  return 0;
}

}  // namespace talloway
