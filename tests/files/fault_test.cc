// Injected failures of the system: the n-th write, sync or truncate fails (EIO or a
// full disk), for n = 1, 2, ... until a run meets no failure. Every time the failure
// ends the run through the fatal path with the file's name, the code and the system's
// error; the files then open again (rebuilding keys where asked), agree with their
// key files and hold every record whose writing had been acknowledged.
#include <cerrno>
#include <filesystem>
#include <set>

#include "base/fault_env.h"
#include "files_fixture.h"
#include "invariants.h"

namespace talloway::testing {
namespace {

class FaultTest : public FilesTest {
 protected:
  FaultEnv faults_;
  ScopedEnv scoped_{faults_};
};

int open_rebuilding(ManagedFile& f) {
  int c = f.open();
  return c == 46 ? f.build() : c;
}

TEST_F(FaultTest, AFailedWriteOrSyncIsReportedAndTheFilesReopenConsistent) {
  int faults = 0;
  for (long n = 1;; n += sanitized() ? 3 : 1) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    close_all_files();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    ASSERT_EQ(TRANS.create(), 0);
    ASSERT_EQ(PLXAINT.create(), 0);
    std::set<std::string> acked;
    for (int i = 0; i < 20; ++i) {
      ASSERT_NE(add_trn("B" + std::to_string(i), "D", "B" + std::to_string(i)), 0);
      acked.insert("B" + std::to_string(i));
    }
    close_all_files();

    int err = n % 2 ? EIO : ENOSPC;
    faults_.reset();
    faults_.skip_real_syncs(true);  // the failures are injected: real syncs only cost time
    faults_.fail_nth(FaultEnv::kWrite | FaultEnv::kSync | FaultEnv::kTruncate, n, err);
    std::string pending;          // the record of the operation under way
    bool pending_add = false;
    std::set<std::string> step;   // the records of the transaction under way
    try {
      ASSERT_EQ(open_rebuilding(TRANS), 0);
      ASSERT_EQ(open_rebuilding(PLXAINT), 0);
      for (int i = 0; i < 30; ++i) {
        pending = "F" + std::to_string(i);
        pending_add = true;
        ASSERT_NE(add_trn("F" + std::to_string(i % 7), "D", pending), 0);
        acked.insert(pending);
        if (i % 5 == 4) {
          ASSERT_EQ(TRANS.get(TRANS.pointer()), 0);
          TRN.MASTNO = "MOVED" + std::to_string(i);
          pending.clear();
          ASSERT_EQ(TRANS.put(), 0);
        }
        if (i % 7 == 6) {
          TRN.REF = "B" + std::to_string(i % 20);
          ASSERT_EQ(TRANS.get(TRN_REFNDX), 0);
          pending = TRN.REF.trimmed();
          pending_add = false;
          ASSERT_EQ(TRANS.del(), 0);
          acked.erase(pending);
        }
        pending.clear();
      }
      begin_transaction();
      for (int i = 0; i < 5; ++i) {
        std::string ref = "S" + std::to_string(i);
        ASSERT_NE(add_trn("S", "D", ref), 0);
        step.insert(ref);
        PLXAINT.clear();
        MNT.MASTNO = ref;
        ASSERT_EQ(PLXAINT.add(), 0);
      }
      ASSERT_EQ(commit_transaction(), 0);
      acked.insert(step.begin(), step.end());
      step.clear();
      close_all_files();
    } catch (const FatalError& e) {
      ++faults;
      const std::string& what = e.report.what;
      EXPECT_TRUE(what.find(".DAT") != std::string::npos || what.find(".K0") != std::string::npos ||
                  what == "TALLOWAY.WAL")
          << what;
      // WRITE FAULT, or DISK FULL for a write that met a full disk.
      EXPECT_TRUE(e.report.code == 29 || (e.report.code == 39 && err == ENOSPC)) << e.report.code;
      EXPECT_EQ(e.report.code_text, error_text_for(e.report.code));
      EXPECT_EQ(e.report.os_error, err);
      EXPECT_FALSE(e.report.os_text.empty());
    }
    // (A failure can also be absorbed: the zeros the log is lengthened with ahead of
    // its commits are not needed for any commit.)
    bool injected = faults_.failures() > 0;
    faults_.reset();
    close_all_files();  // as the program's end would, after the fatal report
    EXPECT_FALSE(in_transaction());
    ASSERT_EQ(open_rebuilding(TRANS), 0);
    ASSERT_EQ(open_rebuilding(PLXAINT), 0);
    std::set<std::string> found;
    for (auto& [num, ref] : check_trans_keys()) found.insert(ref);
    if (!pending.empty()) {
      if (pending_add && found.count(pending)) acked.insert(pending);
      if (!pending_add && !found.count(pending)) acked.erase(pending);
    }
    // A step under way is there whole or not at all, in both files.
    std::size_t in = 0;
    for (const std::string& r : step) in += found.count(r);
    EXPECT_TRUE(in == 0 || in == step.size()) << in;
    if (in == step.size()) acked.insert(step.begin(), step.end());
    EXPECT_EQ(found, acked);
    // Each entry of the step has its schedule, and no schedule is without its entry.
    std::set<std::string> schedules, step_entries;
    PLXAINT.set(MNT_MASTNDX);
    while (PLXAINT.next() == 0) schedules.insert(MNT.MASTNO.trimmed());
    for (const std::string& r : found)
      if (r[0] == 'S') step_entries.insert(r);
    EXPECT_EQ(schedules, step_entries);
    close_all_files();
    if (HasFailure() || !injected) break;
  }
  EXPECT_GT(faults, 20);
}

}  // namespace
}  // namespace talloway::testing
