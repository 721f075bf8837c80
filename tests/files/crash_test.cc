// Crash safety: a writer child process is killed (SIGKILL) at random moments, many
// times; after each kill the files must open (or ask for a rebuild with 46), hold
// every record whose writing was acknowledged and agree with their key files. A
// second run does its writes in two-file transactions, which must be all-or-nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "files_fixture.h"
#include "invariants.h"

namespace talloway::testing {
namespace {

class CrashTest : public FilesTest {};

// Opens a file as start-up does: rebuild on 46.
int open_as_startup(ManagedFile& f) {
  int c = f.open();
  if (c == 46) c = f.build();
  return c;
}

// The child: endless seeded writes, reporting "B op id" before each and "E" after.
[[noreturn]] void writer(int fd, unsigned seed, bool transactions, int first_id) {
  set_fatal_handler([](const FatalReport&) { _exit(3); });
  if (open_as_startup(TRANS) != 0 || open_as_startup(PLXAINT) != 0) _exit(2);
  std::mt19937 rng(seed);
  int id = first_id;
  auto say = [&](const std::string& s) {
    if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) _exit(4);
  };
  say("R\n");  // opened (and rebuilt where a kill asked for it): the kill timer starts now
  for (;;) {
    bool del = rng() % 4 == 0 && id > first_id;
    if (!del) {
      say("B A " + std::to_string(id) + "\n");
      if (transactions) begin_transaction();
      TRANS.clear();
      TRN.MASTNO = "M" + std::to_string(rng() % 50);
      TRN.DESCNO = "D";
      TRN.REF = "ID" + std::to_string(id);
      if (TRANS.add() != 0) _exit(5);
      if (transactions) {
        PLXAINT.clear();
        MNT.MASTNO = "ID" + std::to_string(id);
        MNT.DESCNO = "X";
        if (PLXAINT.add() != 0) _exit(6);
        if (commit_transaction() != 0) _exit(7);
      }
      say("E\n");
      ++id;
    } else {
      int victim = first_id + static_cast<int>(rng() % static_cast<unsigned>(id - first_id));
      TRN.REF = "ID" + std::to_string(victim);
      if (TRANS.get(TRN_REFNDX) != 0) continue;
      say("B D " + std::to_string(victim) + "\n");
      if (transactions) begin_transaction();
      if (TRANS.del() != 0) _exit(8);
      if (transactions) {
        MNT.MASTNO = "ID" + std::to_string(victim);
        MNT.DESCNO = "X";
        if (PLXAINT.get(MNT_MASTNDX) != 0 || PLXAINT.del() != 0) _exit(9);
        if (commit_transaction() != 0) _exit(10);
      }
      say("E\n");
    }
  }
}

void run_kills(FilesTest& t, bool transactions) {
  (void)t;
  ASSERT_EQ(TRANS.create(), 0);
  ASSERT_EQ(PLXAINT.create(), 0);
  close_all_files();
  std::set<int> present;  // acknowledged records
  std::mt19937 rng(transactions ? 7 : 3);
  int next_id = 0;
  const int rounds = sanitized() ? 6 : 25;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      writer(fds[1], static_cast<unsigned>(round), transactions, next_id);
    }
    close(fds[1]);
    // Start timing the kill once the writer has its files open, so that a slow start
    // on a loaded machine does not use up the whole time (the test would then write
    // nothing at all).
    std::string ready;
    for (char c; ready.size() < 2 && read(fds[0], &c, 1) == 1;) ready += c;
    ASSERT_EQ(ready, "R\n") << "writer could not open its files";
    // Every second round the kill waits for one to three acknowledgements first, so
    // that a machine slow to sync (a loaded one, a sanitizer build) still kills a
    // writer that has written; the other rounds may kill it before its first.
    std::string log;
    const int acks = round % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % 3);
    for (char c; std::count(log.begin(), log.end(), 'E') < acks && read(fds[0], &c, 1) == 1;) log += c;
    usleep(static_cast<useconds_t>(2000 + rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) log.append(buf, static_cast<std::size_t>(r));
    close(fds[0]);
    // Replay the acknowledgements; the last begun operation may or may not be there.
    std::istringstream in(log);
    std::string line;
    char pending_op = 0;
    int pending_id = -1;
    while (std::getline(in, line)) {
      if (line.rfind("B ", 0) == 0) {
        pending_op = line[2];
        pending_id = std::stoi(line.substr(4));
      } else if (line == "E") {
        if (pending_op == 'A') {
          present.insert(pending_id);
          next_id = pending_id + 1;
        } else {
          present.erase(pending_id);
        }
        pending_op = 0;
      }
    }
    int c1 = TRANS.open(), c2 = PLXAINT.open();
    ASSERT_TRUE(c1 == 0 || c1 == 46) << c1;
    ASSERT_TRUE(c2 == 0 || c2 == 46) << c2;
    if (c1 == 46) {
      ASSERT_EQ(TRANS.build(), 0);
    }
    if (c2 == 46) {
      ASSERT_EQ(PLXAINT.build(), 0);
    }
    auto live = check_trans_keys();
    std::set<int> found;
    for (auto& [n, ref] : live) found.insert(std::stoi(ref.substr(2)));
    if (pending_op == 'A') {
      if (found.count(pending_id)) present.insert(pending_id);
      next_id = pending_id + 1;
    } else if (pending_op == 'D') {
      if (!found.count(pending_id)) present.erase(pending_id);
    }
    EXPECT_EQ(found, present);
    if (transactions) {
      // The schedule written with each entry is there exactly when the entry is.
      std::set<int> schedules;
      PLXAINT.set(MNT_MASTNDX);
      while (PLXAINT.next() == 0) schedules.insert(std::stoi(MNT.MASTNO.trimmed().substr(2)));
      EXPECT_EQ(schedules, present);
    }
    close_all_files();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(present.size(), 0u);
}

TEST_F(CrashTest, KilledWriterLosesNothingAcknowledged) { run_kills(*this, false); }
TEST_F(CrashTest, KilledWriterTransactionsAreAllOrNothing) { run_kills(*this, true); }

}  // namespace
}  // namespace talloway::testing
