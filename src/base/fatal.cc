// The fatal path: one handler, called for every failure that ends the program.
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace talloway {
namespace {

void print_report(const FatalReport& r) {
  std::fprintf(stderr, "%s\nERROR CODE: %d %s\nDOS ERROR : %d %s\n", r.what.c_str(), r.code,
               r.code_text.c_str(), r.os_error, r.os_text.c_str());
}

FatalHandler& handler() {
  static FatalHandler h = print_report;
  return h;
}

}  // namespace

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
