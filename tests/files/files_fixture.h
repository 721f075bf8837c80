// A fresh data directory per test, the throwing fatal handler, and small helpers for
// filling the record buffers of the five files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fatal.h"
#include "files/indexed_file.h"
#include "domain/records.h"
#include "files/transaction.h"

namespace talloway::testing {

inline bool sanitized() { return std::getenv("TALLOWAY_SANITIZED") != nullptr; }

class FilesTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/talloway_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    close_all_files();
    set_data_directory(dir_);
    install_throwing_fatal_handler();
    clear_all_buffers();
  }
  void TearDown() override {
    if (in_transaction()) abandon_transaction();
    close_all_files();
    set_data_directory(".");
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  std::vector<char> read_bytes(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write_bytes(const std::string& name, const std::vector<char>& b) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
  }

  std::string dir_;
};

// Adds a TRANS record; returns its record number (0 when refused).
inline std::int32_t add_trn(const std::string& mastno, const std::string& descno, const std::string& ref) {
  TRANS.clear();
  TRN.MASTNO = mastno;
  TRN.DESCNO = descno;
  TRN.REF = ref;
  return TRANS.add() == 0 ? TRANS.pointer() : 0;
}

inline std::int32_t add_loc(const std::string& name) {
  LOCATES.clear();
  LOC.LOCATE = name;
  return LOCATES.add() == 0 ? LOCATES.pointer() : 0;
}

}  // namespace talloway::testing
