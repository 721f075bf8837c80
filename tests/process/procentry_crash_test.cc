// A processing run killed with SIGKILL at every file-changing call it makes (through
// the fault-injecting Env), one run per point; after each kill the files are opened
// again as start-up opens them (recovery included) and every entry must be either
// posted once, in the history once and gone from TRANS, or unposted, not in the
// history and still there. Entries cost distinct powers of two, so a schedule's cost
// to date tells exactly which entries were added into it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/fault_env.h"
#include "files/transaction.h"
#include "process/procentry.h"
#include "process_fixture.h"

namespace talloway::testing {
namespace {

struct EntrySpec { std::string mastno, descno; std::int32_t dat; std::string ref; };

// Five schedules; eleven entries, three of them for one schedule and two for a
// schedule that does not exist. Given in TRN_TRNNDX order (equal keys in the order
// added, as nothing is deleted before processing).
const ScheduleSpec kSchedules[] = {
    {"A", "001", 10, 0, 0, 0, 0}, {"A", "002", 20, 0, 0, 0, 0}, {"B", "001", 30, 0, 0, 0, 0},
    {"C", "005", 40, 0, 0, 0, 0}, {"D", "001", 50, 0, 0, 0, 0},
};
const EntrySpec kEntries[] = {
    {"A", "001", 1000, "E00"}, {"A", "001", 900, "E01"}, {"A", "001", 1100, "E02"},
    {"A", "002", 2000, "E03"}, {"B", "001", 3000, "E04"}, {"B", "001", 3100, "E05"},
    {"BB", "001", 3200, "E06"},  // no schedule
    {"C", "005", 4000, "E07"}, {"C", "009", 4100, "E08"},  // E08: no schedule
    {"D", "001", 5000, "E09"}, {"D", "001", 5100, "E10"},
};
constexpr int kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

bool has_schedule(const EntrySpec& e) {
  for (const auto& s : kSchedules)
    if (s.mastno == e.mastno && s.descno == e.descno) return true;
  return false;
}

// Opens the files as start-up does after a crash: the step journal first, then each
// file, rebuilding key files that may be stale.
void open_after_crash(const std::filesystem::path& dir) {
  close_all_files();
  set_data_directory(dir.string());
  recover_files();
  for (ManagedFile* f : ALL_FILES) {
    int code = f->open();
    if (code == kKeyFileMustBeRebuilt || code == kInvalidKeyFile) code = f->build();
    ASSERT_EQ(code, kNoError) << f->decl().name;
  }
}

// Checks the files after a run that may have been cut short. Returns how many
// entries were posted.
int check_consistent(int kill_point) {
  std::vector<std::string> left = entries_left();
  std::vector<bool> present(kEntryCount, false), posted(kEntryCount, false);
  for (const auto& ref : left) present.at(std::stoi(ref.substr(1))) = true;
  // Both keys of TRANS agree with its records.
  long by_ref = 0;
  TRANS.set(TRN_REFNDX);
  while (!TRANS.eof() && TRANS.next() == kNoError) ++by_ref;
  EXPECT_EQ(by_ref, static_cast<long>(left.size())) << "kill point " << kill_point;
  EXPECT_EQ(TRANS.record_count(), static_cast<long>(left.size())) << "kill point " << kill_point;

  for (const auto& s : kSchedules) {
    EXPECT_TRUE(read_schedule(s.mastno, s.descno)) << "kill point " << kill_point;
    auto bits = static_cast<long long>(MNT.COSTODAT);
    EXPECT_EQ(static_cast<double>(bits), MNT.COSTODAT);
    int last_posted = -1;
    for (int i = 0; i < kEntryCount; ++i) {
      if (kEntries[i].mastno != s.mastno || kEntries[i].descno != s.descno) continue;
      if (bits & (1LL << i)) { posted[i] = true; last_posted = i; }
    }
    if (last_posted < 0) {
      EXPECT_EQ(MNT.LAST, 0) << s.mastno << s.descno << " kill point " << kill_point;
      EXPECT_EQ(MNT.COSTODAT, 0.0);
    } else {
      const EntrySpec& e = kEntries[last_posted];
      EXPECT_EQ(MNT.LAST, e.dat) << s.mastno << s.descno << " kill point " << kill_point;
      EXPECT_EQ(MNT.NEXT, e.dat + s.interval) << " kill point " << kill_point;
      EXPECT_EQ(MNT.LASCOST, static_cast<double>(1LL << last_posted));
    }
  }
  // The history holds exactly the posted entries, each once and whole, and its three
  // keys agree with its records.
  std::vector<int> in_history(kEntryCount, 0);
  long history = 0;
  HISTORY.set(HST_MASTNDX);
  while (!HISTORY.eof() && HISTORY.next() == kNoError) {
    ++history;
    int i = std::stoi(HST.REF.trimmed().substr(1));
    if (i < 0 || i >= kEntryCount) {
      ADD_FAILURE() << "a history record no entry made: " << HST.REF.trimmed();
      continue;
    }
    ++in_history[i];
    EXPECT_EQ(HST.MASTNO.trimmed(), kEntries[i].mastno);
    EXPECT_EQ(HST.DESCNO.trimmed(), kEntries[i].descno);
    EXPECT_EQ(HST.MNAME.trimmed(), "NAME " + kEntries[i].mastno);
    EXPECT_EQ(HST.DAT, kEntries[i].dat);
    EXPECT_EQ(HST.COST, static_cast<double>(1LL << i));
    EXPECT_EQ(HST.PROCDAT, today());
  }
  EXPECT_EQ(HISTORY.record_count(), history) << "kill point " << kill_point;
  for (const Key& k : {HST_DATNDX, HST_EQDATNDX}) {
    long n = 0;
    HISTORY.set(k);
    while (!HISTORY.eof() && HISTORY.next() == kNoError) ++n;
    EXPECT_EQ(n, history) << "key " << k.number << ", kill point " << kill_point;
  }
  for (int i = 0; i < kEntryCount; ++i)
    EXPECT_EQ(in_history[i], posted[i] ? 1 : 0)
        << kEntries[i].ref << (posted[i] ? " posted" : " not posted") << ", kill point " << kill_point;

  int posted_count = 0;
  bool gap = false;
  for (int i = 0; i < kEntryCount; ++i) {
    if (!has_schedule(kEntries[i])) {
      EXPECT_TRUE(present[i]) << kEntries[i].ref << " lost, kill point " << kill_point;
      continue;
    }
    EXPECT_NE(present[i], posted[i])
        << kEntries[i].ref << (present[i] ? " posted and still there" : " neither posted nor there")
        << ", kill point " << kill_point;
    // Entries are posted in reading order: the posted ones are a prefix.
    if (posted[i]) {
      EXPECT_FALSE(gap) << kEntries[i].ref << " posted after an unposted one, kill point " << kill_point;
      ++posted_count;
    } else {
      gap = true;
    }
  }
  return posted_count;
}

// Runs PROCENTRY in a child process that kills itself right after its kill_at-th
// file-changing call (0: never). Returns the child's writes when it ran to the end,
// -1 when it was killed.
long run_child(const std::filesystem::path& dir, long kill_at) {
  close_all_files();
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    PostingConsole console;
    set_console(&console);
    set_data_directory(dir.string());
    for (ManagedFile* f : ALL_FILES)
      if (f->open() != kNoError) ::_exit(3);
    FaultEnv& faults = static_cast<FaultEnv&>(env());
    faults.reset();
    faults.kill_after(kill_at);
    PROCENTRY();
    close_all_files();
    long n = faults.changes();
    if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  long n = -1;
  ssize_t got = ::read(fds[0], &n, sizeof n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return got == sizeof n ? n : -2;
}

class ProcentryCrash : public Sandbox {};

TEST_F(ProcentryCrash, EveryEntryPostedExactlyOnceOrNotAtAllAfterAKillAnywhere) {
  PostingConsole console;
  set_console(&console);
  FaultEnv faults;
  faults.set_sizes({.entries_per_step = 2});  // five steps for the nine entries that post
  ScopedEnv scoped(faults);
  const auto& base = dir_;
  auto pristine = base / "pristine";
  auto dir = base / "run";
  open_fresh_files(pristine);
  for (const auto& s : kSchedules) add_schedule(s);
  for (int i = 0; i < kEntryCount; ++i)
    add_entry(kEntries[i].mastno, kEntries[i].descno, kEntries[i].dat,
              static_cast<double>(1LL << i), kEntries[i].ref);
  close_all_files();

  auto fresh_copy = [&] {
    std::filesystem::remove_all(dir);
    std::filesystem::copy(pristine, dir);
  };
  // One uncut run counts the calls.
  fresh_copy();
  long total = run_child(dir, 0);
  ASSERT_GT(total, 0) << "the run made no file-changing call the counter could see";
  open_after_crash(dir);
  ASSERT_EQ(check_consistent(0), 9);
  close_all_files();

  long step = 1;
  if (std::getenv("TALLOWAY_SANITIZED") && total > 40) step = total / 40 + 1;
  int killed = 0, partial = 0;
  for (long k = 1; k <= total; k += step) {
    fresh_copy();
    long result = run_child(dir, k);
    if (result == -1) ++killed;
    open_after_crash(dir);
    int posted = check_consistent(static_cast<int>(k));
    if (posted > 0 && posted < 9) ++partial;
    // Processing again finishes the work without posting anything twice.
    PROCENTRY();
    EXPECT_EQ(check_consistent(static_cast<int>(k)), 9) << "after the second run, kill point " << k;
    close_all_files();
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%ld file-changing calls in a run; %d runs killed, %d cut between steps\n", total,
              killed, partial);
  EXPECT_GT(killed, 0);
  EXPECT_GT(partial, 0) << "no kill point fell between two steps";
}

}  // namespace
}  // namespace talloway::testing
