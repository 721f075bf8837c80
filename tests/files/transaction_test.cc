// Multi-file steps: what commit keeps, what abandon and an interrupted step undo,
// reads inside a step, and a large step of added records.
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.h"
#include "invariants.h"

namespace talloway::testing {
namespace {

class TransactionTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_EQ(TRANS.create(), 0);
    ASSERT_EQ(PLXAINT.create(), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(add_trn("E" + std::to_string(i), "D", "R" + std::to_string(i)), i + 1);
    PLXAINT.clear();
    MNT.MASTNO = "E1";
    MNT.DESCNO = "D";
    MNT.COSTODAT = 10;
    ASSERT_EQ(PLXAINT.add(), 0);
    ASSERT_EQ(TRANS.get(3), 0);
    ASSERT_EQ(TRANS.del(), 0);  // a free slot for the step to reuse
  }
  // The posting step of one entry: add to the schedule's cost, delete the entry, plus
  // a new entry, all in one step.
  void step() {
    begin_transaction();
    MNT.MASTNO = "E1";
    MNT.DESCNO = "D";
    ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
    MNT.COSTODAT += 5;
    ASSERT_EQ(PLXAINT.put(), 0);
    ASSERT_EQ(TRANS.get(2), 0);
    ASSERT_EQ(TRANS.del(), 0);
    // Reads inside the step see its writes.
    EXPECT_EQ(TRANS.get(2), 35);
    EXPECT_EQ(add_trn("NEW", "D", "RN"), 2);  // the slots freed last come first
    EXPECT_EQ(add_trn("NEW2", "D", "RN2"), 3);
    EXPECT_EQ(add_trn("NEW3", "D", "RN3"), 6);
    TRN.REF = "RN2";
    EXPECT_EQ(TRANS.get(TRN_REFNDX), 0);
    EXPECT_EQ(TRANS.pointer(), 3);
    MNT.MASTNO = "E1";
    MNT.DESCNO = "D";
    ASSERT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
    EXPECT_EQ(MNT.COSTODAT, 15);
    EXPECT_EQ(TRANS.record_count(), 6);
  }
  std::vector<std::string> refs() {
    std::vector<std::string> v;
    for (auto& [n, r] : check_trans_keys()) v.push_back(std::to_string(n) + r);
    return v;
  }
  double cost() {
    MNT.MASTNO = "E1";
    MNT.DESCNO = "D";
    EXPECT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
    return MNT.COSTODAT;
  }
  void reopen() {
    close_all_files();
    for (ManagedFile* f : {&TRANS, &PLXAINT}) {
      int c = f->open();
      if (c == 46) c = f->build();
      ASSERT_EQ(c, 0);
    }
  }
  const std::vector<std::string> before_ = {"1R0", "2R1", "4R3", "5R4"};
  const std::vector<std::string> after_ = {"1R0", "2RN", "3RN2", "4R3", "5R4", "6RN3"};
};

TEST_F(TransactionTest, CommitKeepsEveryChange) {
  step();
  EXPECT_EQ(commit_transaction(), 0);
  EXPECT_FALSE(in_transaction());
  EXPECT_FALSE(exists("TALLOWAY.JNL"));
  EXPECT_EQ(refs(), after_);
  reopen();
  EXPECT_EQ(refs(), after_);
  EXPECT_EQ(cost(), 15);
}

TEST_F(TransactionTest, AbandonUndoesEveryChange) {
  step();
  abandon_transaction();
  EXPECT_EQ(TRANS.pointer(), 0);
  EXPECT_EQ(refs(), before_);
  EXPECT_EQ(cost(), 10);
  EXPECT_EQ(add_trn("LATER", "D", "RL"), 3);  // the free slot is free again
  reopen();
  EXPECT_EQ(refs(), (std::vector<std::string>{"1R0", "2R1", "3RL", "4R3", "5R4"}));
}

TEST_F(TransactionTest, NestedStepsCommitWithTheOutermost) {
  begin_transaction();
  step();
  EXPECT_EQ(commit_transaction(), 0);
  EXPECT_TRUE(in_transaction());
  abandon_transaction();
  EXPECT_EQ(refs(), before_);
}

TEST_F(TransactionTest, AStepInterruptedBeforeCommitIsUndoneAtTheNextOpen) {
  close_all_files();
  for (int stop : {0, 1}) {
    SCOPED_TRACE(stop);
    pid_t pid = fork();
    if (pid == 0) {
      set_fatal_handler([](const FatalReport&) { _exit(3); });
      if (TRANS.open() != 0 || PLXAINT.open() != 0) _exit(2);
      step();
      if (stop == 1) {
        // The step commits; a second one, begun after it, is cut off.
        if (commit_transaction() != 0) _exit(4);
        begin_transaction();
        if (add_trn("LOST", "D", "LOST") == 0) _exit(5);
      }
      _exit(0);  // the process ends without commit: as if killed
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // A committed step is in the log, waiting to be copied into the files.
    EXPECT_EQ(exists("TALLOWAY.WAL"), stop == 1);
    reopen();
    if (stop == 0) {
      EXPECT_EQ(refs(), before_);
      EXPECT_EQ(cost(), 10);
    } else {
      EXPECT_EQ(refs().size(), before_.size() + 2);  // one entry deleted, three added
      for (const std::string& r : refs()) EXPECT_EQ(r.find("LOST"), std::string::npos);
      EXPECT_EQ(cost(), 15);
    }
    close_all_files();
    EXPECT_FALSE(exists("TALLOWAY.WAL")) << "a clean end empties and removes the log";
    close_all_files();
  }
}

TEST_F(TransactionTest, ALargeStepOfAddedRecordsCommitsWhole) {
  const int n = sanitized() ? 5000 : 50000;
  begin_transaction();
  for (int i = 0; i < n; ++i) ASSERT_NE(add_trn("B" + std::to_string(i % 97), "D", "BULK" + std::to_string(i)), 0);
  EXPECT_EQ(commit_transaction(), 0);
  reopen();
  EXPECT_EQ(TRANS.record_count(), 4 + n);
  EXPECT_EQ(check_trans_keys().size(), static_cast<std::size_t>(4 + n));
}

}  // namespace
}  // namespace talloway::testing
