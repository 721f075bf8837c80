// The file manager's tests: the sandbox (support/sandbox.h) with the raw bytes of its
// files at hand, and small helpers that add records to two of the five files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/transaction.h"
#include "support/file_bytes.h"
#include "support/sandbox.h"

namespace talloway::testing {

class FilesTest : public Sandbox {
 public:
  std::vector<char> read_bytes(const std::string& name) const { return file_bytes(path(name)); }
  void write_bytes(const std::string& name, const std::vector<char>& b) const { put_bytes(path(name), b); }
};

// Adds a TRANS record; returns its record number (0 when refused).
std::int32_t add_trn(const std::string& mastno, const std::string& descno, const std::string& ref);
// Adds a LOCATES record; returns its record number (0 when refused).
std::int32_t add_loc(const std::string& name);

}  // namespace talloway::testing
