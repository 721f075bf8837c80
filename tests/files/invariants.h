// Checks that a file's key files agree with its data file: every key, read by NEXT
// from its start, gives exactly the live records, in (folded key value, record
// number) order, and PREVIOUS gives the same backwards. Works on any of the files
// through their declarations and the public operations.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "files/file_check.h"
#include "files/file_engine.h"
#include "files/wal.h"
#include "domain/records.h"

namespace talloway::testing {

// The folded key value of the record now in the buffer of TRANS, for key k.
inline std::string trn_key(int k) {
  std::string v = k == 0 ? std::string(TRN.MASTNO.view()) + std::string(TRN.DESCNO.view()) : std::string(TRN.REF.view());
  for (char& c : v)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return v;
}

// Every live TRANS record, by number, with its key values; checks both keys.
inline std::vector<std::pair<std::int32_t, std::string>> check_trans_keys() {
  std::vector<std::pair<std::int32_t, std::string>> live;  // (number, REF)
  std::vector<std::pair<std::string, std::int32_t>> want[2];
  std::int64_t count = TRANS.record_count();
  for (std::int32_t n = 1; static_cast<std::int64_t>(live.size()) < count && n < 50000000; ++n) {
    if (TRANS.get(n) != 0) continue;
    live.emplace_back(n, TRN.REF.trimmed());
    for (int k = 0; k < 2; ++k) want[k].emplace_back(trn_key(k), n);
  }
  for (int k = 0; k < 2; ++k) {
    std::sort(want[k].begin(), want[k].end());
    std::vector<std::pair<std::string, std::int32_t>> got, back;
    TRANS.set(k == 0 ? TRN_TRNNDX : TRN_REFNDX);
    while (TRANS.next() == 0) got.emplace_back(trn_key(k), TRANS.pointer());
    TRANS.set(k == 0 ? TRN_TRNNDX : TRN_REFNDX);
    while (TRANS.previous() == 0) back.emplace_back(trn_key(k), TRANS.pointer());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(got, want[k]) << "key " << k;
    EXPECT_EQ(back, want[k]) << "key " << k;
  }
  return live;
}

// What `talloway check` reports of the files of the data directory, read as a reader
// beside any writer: every file (and the log) clean. Call with no file open.
inline void expect_check_clean(const std::string& what) {
  close_all_files();
  set_read_only_files(true);
  LogInspection log = inspect_log();
  EXPECT_FALSE(log.damaged) << what << ": the log is damaged at byte " << log.damage_at;
  if (!log.damaged) {
    for (ManagedFile* f : ALL_FILES) {
      FileCheck c = check_indexed_file(f->decl());
      EXPECT_TRUE(c.clean()) << what << ": " << c.name << ", " << c.problems << " problem(s)"
                             << (c.findings.empty() ? c.why : ", first: " + c.findings[0].file + ": " + c.findings[0].what);
    }
  }
  close_all_files();
  set_read_only_files(false);
}

}  // namespace talloway::testing
