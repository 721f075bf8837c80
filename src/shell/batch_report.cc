// `talloway report NAME [--date DATE] [--output FILE] [--raw | --pdf FILE]`: one of
// the reports, run by its own procedure exactly as the reports menu runs it, with
// the byte stream the printer would get made into UTF-8 text, page by page as it
// reads on paper, and written to standard output or FILE. --raw writes the printer's
// bytes themselves (code page 437, CR and LF as sent); --pdf writes the pages as a
// PDF document to FILE ("-": standard output). --date is the date the report is made for: the due date of
// `due`; for every other report today's date, which its page headings print. There is no keyboard:
// nothing stops the report half way.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "domain/shared_vars.h"
#include "reports/page_sinks.h"
#include "reports/pdf_pages.h"
#include "reports/printer.h"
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

// Writes the stream to a descriptor in blocks. A failed write is remembered, not
// reported to the engine, so that no device-error box (which needs a keyboard) is
// asked for; the command then ends with an error.
class StreamSink : public PrinterSink {
 public:
  explicit StreamSink(int fd) : fd_(fd) {}
  int write(std::string_view data, std::size_t& written) override {
    written = data.size();
    while (error_ == 0 && !data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  std::size_t block_size() const override { return 1 << 16; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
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
  // The PDF is made from the whole stream once the report is done.
  StreamSink out(fd);
  StreamSink* direct = &out;  // the sink that writes to fd
  MemorySink* stream = nullptr;
  if (pdf) {
    auto gathered = std::make_unique<MemorySink>();
    stream = gathered.get();
    set_printer(std::move(gathered));
  } else {
    auto owned = std::make_unique<StreamSink>(fd);
    direct = owned.get();
    set_printer(parsed.has("--raw") ? std::unique_ptr<PrinterSink>(std::move(owned))
                                    : make_text_pages_sink(std::move(owned)));
  }
  NoConsole no_console;
  set_console(&no_console);
  reset_shared_variables();
  DUEDATE = date;
  report->procedure();
  int error = 0;
  if (pdf) {
    std::string document, why;
    if (!stream_to_pdf(stream->bytes, std::string("TALLOWAY ") + report->name, document, why)) {
      batch_error("report", why);
      ::close(fd);
      set_printer(std::make_unique<MemorySink>());
      set_console(nullptr);
      return kBatchError;
    }
    std::size_t written = 0;
    out.write(document, written);
  }
  error = direct->error();
  set_printer(std::make_unique<MemorySink>());  // the stream's descriptor is done with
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
