// The sandbox fixture (sandbox.h).
#include "support/sandbox.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

#include "base/fatal.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "shell/program_state.h"

namespace talloway::testing {

bool sanitized() { return std::getenv("TALLOWAY_SANITIZED") != nullptr; }

void reset_program() {
  reset_program_state();
  install_throwing_fatal_handler();
}

void Sandbox::SetUp() {
  start_dir_ = std::filesystem::current_path();
  std::string tmpl = (std::filesystem::temp_directory_path() / "talloway_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl holds the real directory name only after
  // this call.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl;
  dir_ = tmpl;
  std::filesystem::current_path(dir_);
  install_throwing_fatal_handler();  // a fault while the last test's files close throws
  reset_program();
  set_data_directory(dir_.string());
}

void Sandbox::TearDown() {
  // The reset comes while the directory still exists, and the working directory moves back before
  // the sandbox is removed.
  reset_program();
  std::error_code ec;
  std::filesystem::current_path(start_dir_, ec);
  // A test may have taken permissions away from the directory, and its entries could not be
  // deleted without them. Errors go to ec and are not examined, so failed cleaning up does not
  // fail the test.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

void Sandbox::create_files() {
  close_all_files();
  // A failed ASSERT returns from this method only: the buffers stay uncleared and the calling test
  // goes on unless it checks.
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  clear_all_buffers();
}

void Sandbox::open_files() {
  close_all_files();
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->open(), 0) << f->decl().name;
  clear_all_buffers();
}

}  // namespace talloway::testing
