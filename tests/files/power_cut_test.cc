// Power cuts through the fault-injecting Env: a writer child process runs a fixed
// sequence of operations (single ADD, PUT and DELETE as the forms make them, steps of
// several records in two files as posting makes them, and the import's bulk load of
// records and key files in one step) and tells the parent
// after each one that returned; at a chosen change or sync the power goes (every write
// not yet synced is lost, the last one torn, extended files sometimes left with
// zeros). The files, opened again as start-up opens them, must then open without a
// rebuild, hold every acknowledged operation and nothing half-made, and their keys
// must agree with the data; and the check of every file (`talloway check`) must
// find nothing wrong.
//
// TALLOWAY_POWER_CUTS=n runs n cut points (a soak; scripts/soak.sh runs 1000), and
// TALLOWAY_POWER_SEED chooses them.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "base/error.h"
#include "base/fault_env.h"
#include "files/transaction.h"
#include "files_fixture.h"
#include "invariants.h"
#include "support/power_cut.h"

namespace talloway::testing {
namespace {

constexpr int kOps = 60;
constexpr int kBulk = 300;  // records of the import's bulk load (operations 29 and 59)

// What the files hold after the first `done` operations.
struct Model {
  std::map<std::string, std::string> trans;  // REF -> MASTNO
  std::set<std::string> schedules;           // MASTNO of PLXAINT
};

Model model_after(int done) {
  Model m;
  for (int i = 0; i < done; ++i) {
    if (i % 30 == 29) {
      for (int k = 0; k < kBulk; ++k) m.trans["L" + std::to_string(i) + "_" + std::to_string(k)] = "L" + std::to_string(i);
    } else if (i % 10 == 9) {
      for (const char* s : {"a", "b", "c"}) m.trans["S" + std::to_string(i) + s] = "S" + std::to_string(i);
      m.schedules.insert("S" + std::to_string(i));
    } else if (i % 5 == 3) {
      m.trans["R" + std::to_string(i - 3)] = "P" + std::to_string(i);
    } else if (i % 5 == 4) {
      m.trans.erase("R" + std::to_string(i - 4));
    } else {
      m.trans["R" + std::to_string(i)] = "M" + std::to_string(i % 7);
    }
  }
  return m;
}

// Operation i of the sequence; false when the file manager refused it.
bool run_op(int i) {
  if (i % 30 == 29) {
    // The import's way: every record placed, then the key files written afresh, in
    // one step.
    begin_transaction();
    TRANS.load_begin(true);
    for (int k = 0; k < kBulk; ++k) {
      TRANS.clear();
      TRN.MASTNO = "L" + std::to_string(i);
      TRN.DESCNO = "D";
      TRN.REF = "L" + std::to_string(i) + "_" + std::to_string(k);
      TRANS.load_add(static_cast<std::uint32_t>(k + 1));
    }
    if (TRANS.load_finish(true, nullptr, nullptr) != 0) return false;
    return commit_transaction() == 0;
  }
  if (i % 10 == 9) {
    begin_transaction();
    for (const char* s : {"a", "b", "c"})
      if (add_trn("S" + std::to_string(i), "D", "S" + std::to_string(i) + s) == 0) return false;
    PLXAINT.clear();
    MNT.MASTNO = "S" + std::to_string(i);
    MNT.DESCNO = "D";
    if (PLXAINT.add() != 0) return false;
    return commit_transaction() == 0;
  }
  if (i % 5 == 3 || i % 5 == 4) {
    TRANS.clear();
    TRN.REF = "R" + std::to_string(i - (i % 5));
    if (TRANS.get(TRN_REFNDX) != 0) return false;
    if (i % 5 == 4) return TRANS.del() == 0;
    TRN.MASTNO = "P" + std::to_string(i);
    return TRANS.put() == 0;
  }
  return add_trn("M" + std::to_string(i % 7), "D", "R" + std::to_string(i)) != 0;
}

class PowerCutTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_EQ(TRANS.create(), 0);
    ASSERT_EQ(PLXAINT.create(), 0);
    close_all_files();
    pristine_ = (dir_ / "pristine").string();
    run_ = (dir_ / "run").string();
    std::filesystem::create_directory(pristine_);
    for (const char* n : {"TRANS.DAT", "TRANS.K01", "TRANS.K02", "PLXAINT.DAT", "PLXAINT.K01", "PLXAINT.K02"})
      std::filesystem::rename(path(n), pristine_ + "/" + n);
  }

  // The sequence in a child process with the power cut after change or sync `cut`
  // (0: never). Returns the operations acknowledged, and sets points to the changes
  // and syncs a whole run makes.
  int run_child(long cut, std::uint32_t seed, bool zero_tails, long* points = nullptr, bool close_at_end = true) {
    close_all_files();
    std::filesystem::remove_all(run_);
    std::filesystem::copy(pristine_, run_);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      set_fatal_handler([](const FatalReport&) { _exit(3); });
      FaultEnv faults;
      ScopedEnv scoped(faults);
      faults.set_scope(run_);
      faults.skip_real_syncs(true);  // the power cut is simulated: real syncs only cost time
      faults.set_sizes(sizes_);
      if (cut > 0) faults.power_cut_after(cut, seed, zero_tails);
      set_data_directory(run_);
      if (TRANS.open() != 0 || PLXAINT.open() != 0) _exit(2);
      for (int i = 0; i < kOps; ++i) {
        if (!run_op(i)) _exit(4);
        std::int32_t done = i + 1;
        if (::write(fds[1], &done, sizeof done) != sizeof done) _exit(5);
      }
      if (!close_at_end) _exit(0);  // as if killed: the log stays, not yet copied
      close_all_files();
      long total = faults.changes() + faults.syncs();
      if (::write(fds[1], &total, sizeof total) != sizeof total) _exit(5);
      _exit(0);
    }
    ::close(fds[1]);
    CutRun r = finish_cut_run(fds[0], pid, kOps, cut > 0);
    if (cut == 0) {
      EXPECT_TRUE(r.whole || !close_at_end);
      if (points) *points = r.points;
    }
    return r.acked;
  }

  // Opens the files as start-up does and compares them with the operations acknowledged
  // (the one under way may or may not be there, whole).
  void check_after_cut(int acked, const std::string& what) {
    SCOPED_TRACE(what);
    set_data_directory(run_);
    expect_check_clean(what);  // as `talloway check` would find them right after the cut
    EXPECT_EQ(TRANS.open(), 0) << "no rebuild after a power cut";
    EXPECT_EQ(PLXAINT.open(), 0) << "no rebuild after a power cut";
    if (!TRANS.is_open() || !PLXAINT.is_open()) return;
    Model got;
    for (auto& [n, ref] : check_trans_keys()) {
      ASSERT_EQ(TRANS.get(n), 0);
      got.trans[ref] = TRN.MASTNO.trimmed();
    }
    PLXAINT.set(MNT_MASTNDX);
    while (PLXAINT.next() == 0) got.schedules.insert(MNT.MASTNO.trimmed());
    Model before = model_after(acked), after = model_after(std::min(acked + 1, kOps));
    bool same_before = got.trans == before.trans && got.schedules == before.schedules;
    bool same_after = got.trans == after.trans && got.schedules == after.schedules;
    EXPECT_TRUE(same_before || same_after) << acked << " acknowledged; " << got.trans.size() << " entries, "
                                           << got.schedules.size() << " schedules";
    close_all_files();
    set_data_directory(dir_.string());
  }

  // Cuts at `cuts` points (the first ones in order, then at random), each checked
  // after the reopen. Returns the cuts that fell before the last operation.
  int cut_many(long cuts, long points, std::uint32_t seed) {
    std::mt19937 rng(seed);
    int torn = 0;
    for (long c = 0; c < cuts; ++c) {
      long cut = c < 20 && c < points ? c + 1 : 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
      std::uint32_t s = rng();
      bool zeros = s % 3 == 0;
      int acked = run_child(cut, s, zeros);
      if (acked < kOps) ++torn;
      check_after_cut(acked, "cut at " + std::to_string(cut) + " of " + std::to_string(points) + ", seed " +
                                 std::to_string(s) + (zeros ? ", zero tails" : ""));
      if (HasFailure()) break;
    }
    return torn;
  }

  EnvSizes sizes_{};  // of the writer child's Env
  std::string pristine_, run_;
};

// Cuts in a session whose log is copied into the files every few operations, so that
// they fall inside checkpoints and in a log used again after one (its old records
// still in place past the new ones, its zeros ahead of them).
TEST_F(PowerCutTest, CutsInsideCheckpointsAndInALogUsedAgain) {
  sizes_.checkpoint_bytes = 48 << 10;
  long points = 0;
  ASSERT_EQ(run_child(0, 0, false, &points), kOps);
  check_after_cut(kOps, "no cut");
  long cuts = sanitized() ? 10 : 30;
  if (const char* s = std::getenv("TALLOWAY_POWER_CUTS")) cuts = std::strtol(s, nullptr, 10) / 5;
  std::uint32_t seed = 2;
  if (const char* s = std::getenv("TALLOWAY_POWER_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  int torn = cut_many(cuts, points, seed);
  std::printf("%ld power cuts with checkpoints every 48 KiB of log, over %ld cut points, %d before the last operation\n",
              cuts, points, torn);
  EXPECT_GT(torn, 0);
}

TEST_F(PowerCutTest, EveryAcknowledgedOperationSurvivesAndNothingIsHalfMade) {
  long points = 0;
  ASSERT_EQ(run_child(0, 0, false, &points), kOps);
  check_after_cut(kOps, "no cut");
  ASSERT_GT(points, kOps);  // at least one sync per operation
  long cuts = sanitized() ? 25 : 80;
  if (const char* s = std::getenv("TALLOWAY_POWER_CUTS")) cuts = std::strtol(s, nullptr, 10);
  std::uint32_t seed = 1;
  if (const char* s = std::getenv("TALLOWAY_POWER_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  std::mt19937 rng(seed);
  int torn_starts = 0;
  for (long c = 0; c < cuts; ++c) {
    // The first cut points in order, then points drawn at random.
    long cut = c < points ? (c < 40 ? c + 1 : 1 + static_cast<long>(rng() % static_cast<unsigned long>(points)))
                          : 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    std::uint32_t s = rng();
    bool zeros = s % 3 == 0;
    int acked = run_child(cut, s, zeros);
    if (acked < kOps) ++torn_starts;
    check_after_cut(acked, "cut at " + std::to_string(cut) + " of " + std::to_string(points) + ", seed " +
                               std::to_string(s) + (zeros ? ", zero tails" : ""));
    if (HasFailure()) break;
  }
  std::printf("%ld power cuts over %ld cut points, %d of them before the last operation\n", cuts, points,
              torn_starts);
  EXPECT_GT(torn_starts, 0);
}

// A damaged log: bytes of TALLOWAY.WAL flipped, or the log cut short, after a writer
// was killed. The start either finds the files as they were after some of the
// acknowledged operations (a damaged tail is the torn tail of a step that never
// committed: that step and those after it are gone, never a part of one), or, when
// the damage lies in a step before a later commit, stops with DAMAGED LOG FILE naming
// the log; never anything else.
TEST_F(PowerCutTest, ADamagedLogIsCutAtItsTornTailOrStopsTheStart) {
  ASSERT_EQ(run_child(0, 0, false, nullptr, false), kOps);
  const std::string log = run_ + "/TALLOWAY.WAL";
  ASSERT_TRUE(std::filesystem::exists(log));
  std::filesystem::path saved = dir_ / "saved";
  std::filesystem::remove_all(saved);
  std::filesystem::copy(run_, saved);
  std::ifstream in(log, std::ios::binary);
  std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log is made longer with zeros ahead of its commits: the damage goes into what
  // was written.
  std::size_t used = original.size();
  while (used > 32 && original[used - 1] == 0) --used;
  std::mt19937 rng(77);
  int stopped = 0, prefix = 0, whole = 0;
  const int rounds = sanitized() ? 40 : 150;
  for (int r = 0; r < rounds; ++r) {
    close_all_files();
    std::filesystem::remove_all(run_);
    std::filesystem::copy(saved, run_);
    std::vector<char> b = original;
    std::string what;
    if (r % 4 == 0) {
      std::size_t keep = 32 + rng() % (used - 32);
      b.resize(keep);
      what = "cut to " + std::to_string(keep);
    } else {
      std::size_t at = rng() % used;
      b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
      what = "bit flipped at " + std::to_string(at);
    }
    {
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    SCOPED_TRACE(what);
    set_data_directory(run_);
    try {
      ASSERT_EQ(TRANS.open(), 0);
      ASSERT_EQ(PLXAINT.open(), 0);
    } catch (const FatalError& e) {
      EXPECT_EQ(e.report.what, "TALLOWAY.WAL");
      EXPECT_EQ(e.report.code, kDamagedLog);
      EXPECT_EQ(e.report.code_text, "DAMAGED LOG FILE");
      ++stopped;
      close_all_files();
      EXPECT_EQ(std::filesystem::file_size(log), b.size()) << "a damaged log is kept as it is";
      set_data_directory(dir_.string());
      continue;
    }
    Model got;
    for (auto& [n, ref] : check_trans_keys()) {
      ASSERT_EQ(TRANS.get(n), 0);
      got.trans[ref] = TRN.MASTNO.trimmed();
    }
    PLXAINT.set(MNT_MASTNDX);
    while (PLXAINT.next() == 0) got.schedules.insert(MNT.MASTNO.trimmed());
    int match = -1;
    for (int j = kOps; j >= 0 && match < 0; --j) {
      Model m = model_after(j);
      if (m.trans == got.trans && m.schedules == got.schedules) match = j;
    }
    EXPECT_GE(match, 0) << "the files match no prefix of the operations";
    if (match == kOps) ++whole; else ++prefix;
    close_all_files();
    set_data_directory(dir_.string());
    if (HasFailure()) break;
  }
  std::printf("%d damaged logs: %d stopped the start, %d cut back to a prefix, %d read whole\n", rounds, stopped,
              prefix, whole);
  EXPECT_GT(stopped, 0);
  EXPECT_GT(prefix, 0);
}

}  // namespace
}  // namespace talloway::testing
