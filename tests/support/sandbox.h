// The one fixture every in-process test stands on: a fresh temporary directory that is
// both the data directory and the working directory while the test runs, the whole
// program put back as it is at start-up before the test and after it
// (reset_program_state, so no test sees what another left in a global), and the fatal
// handler that throws FatalError. The directory goes, with all in it, at the end.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace talloway::testing {

// Whether the tests run in the sanitizer build (slower: long tests cut their rounds).
bool sanitized();

class Sandbox : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // The five files of the data directory created empty, or opened as they are (the
  // program must have ended); the record buffers blank afterwards.
  void create_files();
  void open_files();

  std::filesystem::path dir_;        // the sandbox (absolute)
  std::filesystem::path start_dir_;  // the working directory before the test
};

// Puts the program back as at start-up (reset_program_state), with the throwing fatal
// handler, for a test that runs the program twice in one sandbox.
void reset_program();

}  // namespace talloway::testing
