// Shared fixture of the batch command tests: runs build/talloway as a child process
// in a data directory and captures its exit status and output; makes data
// directories with records added through the file manager; dumps every record of
// the five files for comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/records.h"
#include "support/calendar.h"
#include "support/file_bytes.h"
#include "support/sandbox.h"

namespace talloway::testing {

struct CommandResult {
  int status = -1;  // exit status, or -signal
  std::string out, err;
  long peak_kib = 0;  // the child's peak resident memory
};

// Runs the program with args in dir; env entries "NAME=value" are added. Without
// keep_out its standard output is read and dropped (out stays empty), so that this
// process does not grow with it.
CommandResult run_talloway(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}, bool keep_out = true);

// Runs the batch command args (without the program's name) in this process, on the
// data directory dir, through the Env in use (a test's FaultEnv): its exit status.
int run_batch(const std::filesystem::path& dir, std::vector<std::string> args);

// Opens (creating) the five files of dir in this process; close_all_files() after.
void open_files_in(const std::filesystem::path& dir);

// Every record of every file, as its stored field bytes in declaration order, the
// files in start-up order and each in the order of its first key.
std::vector<std::vector<std::string>> dump_files(const std::filesystem::path& dir);

// The sandbox (support/sandbox.h), in which each test makes the data directories it
// needs.
class BatchTest : public Sandbox {
 protected:
  std::filesystem::path dir(const std::string& name);  // a fresh directory in the sandbox
};

}  // namespace talloway::testing
