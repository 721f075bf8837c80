// The one way out for failures that are not handed back to a procedure (a read or
// write error of the operating system, a damaged key file, a data file whose
// recorded declaration differs, exhausted memory). The report carries what the
// fatal error report shows; the installed handler draws it and ends the program
// with exit code 255. Tests install a handler that throws FatalError instead.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace talloway {

struct FatalReport {
  std::string what;      // "ERROR IN BUILD", "ERROR FROM GET", or the DOS file name ("PLXAST.K01")
  int code = 0;          // the file manager's error code (47 for a declaration mismatch)
  std::string code_text; // its text
  int os_error = 0;      // errno of the failing system call, 0 when none
  std::string os_text;   // strerror(os_error), empty when none
  // os_text is the database server's message (its connection lost, a statement
  // refused), not a system error: the report names it so.
  bool from_server = false;
};

using FatalHandler = std::function<void(const FatalReport&)>;

// Installs the handler that fatal() calls; returns the previous one. A handler that
// returns is followed by exit(255). The default prints the report to stderr.
FatalHandler set_fatal_handler(FatalHandler handler);

// Ends the program through the installed handler. Never returns.
[[noreturn]] void fatal(const FatalReport& report);

// A failure that may pass if tried again: the connection to the database server
// lost. The retry handler asks the user (the program-stop box): true to try again;
// false, and the caller ends the program through fatal(). Without a handler (the
// batch commands, no screen to ask on) nothing is asked and the answer is false.
using RetryHandler = std::function<bool(const FatalReport&)>;
RetryHandler set_retry_handler(RetryHandler handler);
bool retry_offered();  // a handler is installed
bool offer_retry(const FatalReport& report);

// A statement the database server has not answered yet (a lock held by another user,
// a server that stopped without closing the connection), after `seconds` of waiting;
// `first` on the first call of one wait. The handler says so (the program-stop box, a
// line on standard error): true to go on waiting; false, and the caller ends the
// program through fatal(). Without a handler the wait goes on silently.
using WaitHandler = std::function<bool(int seconds, bool first)>;
WaitHandler set_wait_handler(WaitHandler handler);
bool offer_wait(int seconds, bool first);

// Thrown by the handler that tests install (see install_throwing_fatal_handler).
struct FatalError : std::runtime_error {
  FatalReport report;
  explicit FatalError(const FatalReport& r) : std::runtime_error(r.what), report(r) {}
};
void install_throwing_fatal_handler();
// Puts back the handler the program starts with (the report printed to stderr).
void install_default_fatal_handler();

}  // namespace talloway

namespace talloway {

// Ends the program with an exit code, from wherever it is (Esc in the program-stop
// box, the fatal error report). Unwinds to the program's entry, which returns the
// code; in-process tests catch it the same way.
struct ProgramEnd {
  int exit_code;
};
[[noreturn]] void end_program(int exit_code);

}  // namespace talloway
