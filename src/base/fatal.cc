// The fatal path: one handler, called for every failure that ends the program.
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace talloway {
namespace {

// Holds three replaceable process-wide handlers and the calls that go through them. Each setter
// swaps its handler with std::exchange and returns the old one, so a caller can put it back.
// fatal() runs its handler, at first print_report, and exits with 255 if that returns; a handler
// that throws leaves fatal() before the exit.
void print_report(const FatalReport& r) {
  std::fprintf(stderr, "%s\nERROR CODE: %d %s\n", r.what.c_str(), r.code, r.code_text.c_str());
  if (r.from_server) std::fprintf(stderr, "DATABASE  : %s\n", r.os_text.c_str());
  else std::fprintf(stderr, "DOS ERROR : %d %s\n", r.os_error, r.os_text.c_str());
}

FatalHandler& handler() {
  // A function-local static is built at the first call, so the handler exists even when another
  // static initializer asks for it.
  static FatalHandler h = print_report;
  return h;
}

RetryHandler& retry_handler() {
  static RetryHandler h;
  return h;
}

WaitHandler& wait_handler() {
  static WaitHandler h;
  return h;
}

}  // namespace

WaitHandler set_wait_handler(WaitHandler h) { return std::exchange(wait_handler(), std::move(h)); }
// The handler is tested first, since calling an empty std::function throws. No handler means true
// here but false in offer_retry().
bool offer_wait(int seconds, bool first) { return !wait_handler() || wait_handler()(seconds, first); }

RetryHandler set_retry_handler(RetryHandler h) { return std::exchange(retry_handler(), std::move(h)); }
bool retry_offered() { return static_cast<bool>(retry_handler()); }
bool offer_retry(const FatalReport& report) { return retry_handler() && retry_handler()(report); }

FatalHandler set_fatal_handler(FatalHandler h) { return std::exchange(handler(), std::move(h)); }

void fatal(const FatalReport& report) {
  if (handler()) handler()(report);
  std::exit(255);
}

void install_throwing_fatal_handler() {
  set_fatal_handler([](const FatalReport& r) { throw FatalError(r); });
}

void install_default_fatal_handler() { set_fatal_handler(print_report); }

void end_program(int exit_code) { throw ProgramEnd{exit_code}; }

}  // namespace talloway
