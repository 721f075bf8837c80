// Several programs started at one moment, for the tests of several users at once: each
// child is made and then held until all are made, so that none has a head start, and
// each one's standard output and error are kept apart.
#pragma once
#include <string>
#include <vector>

namespace talloway::testing {

struct Child {
  std::vector<std::string> argv;  // argv[0] looked up in PATH
  std::vector<std::string> env;   // NAME=value, added to (or replacing in) this process's
};

struct ChildResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error, as written
};

// Starts every child, releases them together, waits for all (at most timeout_seconds,
// after which the rest are killed and a test failure recorded).
std::vector<ChildResult> run_together(const std::vector<Child>& children, int timeout_seconds = 120);

}  // namespace talloway::testing
