// The printer: where the reports' byte stream goes, and what happens when it cannot
// be written.
//
// The destination is a setting read once at start-up, TALLOWAY_PRINTER:
//   a path        a file or device, opened for appending (created if missing)
//   "|command"    a command run by /bin/sh -c for each report, receiving the report's
//                 bytes on its standard input as they print; its own output is
//                 discarded. The job is also kept in an unlinked spool file, so that a
//                 command that fails (a status other than 0, a signal, or it cannot be
//                 run) is a printer fault when the report ends, and Retry runs the
//                 command again on the whole report.
//   "pdf:DIR"     each report made into a PDF (page_sinks.h), kept as a new file in DIR
//   "|pdf:command"  each report made into a PDF and given to the command on its
//                 standard input, run and checked as a "|command" is
// Without the setting the reports are appended to PRINTER.PRN in the data directory.
// Bytes are passed on without any conversion (to the PDF destinations, their PDF).
//
// Output to a regular file is gathered and written in blocks; to a device or a
// command it is written band by band. A write that fails brings up the device-error
// box (device_error.h): Retry writes what is left again, Abort ends the program,
// Fail and Ignore drop what is left of the band that failed and the report goes on
// with the next band.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace talloway {

// A destination for the byte stream.
class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  // Writes data; returns 0 when all of it was written, otherwise the errno of the
  // failure, with the number of bytes accepted before it in written.
  virtual int write(std::string_view data, std::size_t& written) = 0;
  // The job is over without looking at how it went (the program is ending, the job
  // was given up, the destination is replaced): nothing more is sent for it.
  virtual void end_job() {}
  // A report's output is complete (a command destination's run ends here): returns 0
  // when the destination took the job, otherwise the errno of the fault; called
  // again, it tries the whole job once more.
  virtual int finish_job() {
    end_job();
    return 0;
  }
  // Bytes to gather before writing (0: write every band at once).
  virtual std::size_t block_size() const { return 0; }
};

// The stream in memory (tests, and the batch commands' own use).
class MemorySink : public PrinterSink {
 public:
  int write(std::string_view data, std::size_t& written) override;
  std::string bytes;
};

// A destination from a setting's text: a path or "|command"; "-" is standard
// output. Nothing is opened until the first write.
std::unique_ptr<PrinterSink> make_printer_destination(const std::string& setting);

// Reads TALLOWAY_PRINTER (start-up); without it the destination is PRINTER.PRN in
// the data directory, resolved when the first report prints.
void load_printer_setting();
// Sends the reports to the given destination from now on (tests, the batch commands).
void set_printer(std::unique_ptr<PrinterSink> sink);
// The same from a setting's text, as make_printer_destination reads it.
void set_printer_destination(const std::string& setting);
PrinterSink& printer();

// The engine's side. printer_write returns false when the output was lost (the
// user answered Fail or Ignore); it may end the program (Abort).
void printer_open();
bool printer_write(std::string_view bytes);
bool printer_flush();
void printer_close();   // a report closed: what is gathered is written
void printer_end_job(); // a report procedure is done; a job the destination
                        // refused brings up the device-error box (Retry, Abort,
                        // or Fail and Ignore, which give the job up)
void printer_abandon_job();  // the program is ending: nothing more is written

// The exit code of the program ended with Abort after a printer fault.
constexpr int kPrinterAbortExitCode = 2;

}  // namespace talloway
