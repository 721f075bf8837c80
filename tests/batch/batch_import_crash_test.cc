// An import killed with SIGKILL at file-changing calls all through its run: after
// each kill the files, opened again as start-up opens them, hold exactly what they
// held before the import or everything the import brings, never a part of it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "batch_fixture.h"
#include "base/fatal.h"
#include "base/fault_env.h"
#include "shell/batch.h"

namespace talloway::testing {
namespace {

// Runs `talloway import csv` in a child process in data, killed right after its
// kill_at-th file-changing call (0: never). Returns the calls made when the child
// ran to its end, -1 when it was killed.
long run_import_child(const std::filesystem::path& data, const std::filesystem::path& csv,
                      long kill_at) {
  close_all_files();
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::chdir(data.c_str()) != 0) ::_exit(3);
    set_data_directory(".");
    std::string a0 = "talloway", a1 = "import", a2 = csv.string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    std::freopen("/dev/null", "w", stdout);
    FaultEnv faults;
    ScopedEnv scoped(faults);
    faults.kill_after(kill_at);
    int status = batch_main(3, argv);
    long n = faults.changes();
    if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(4);
    ::_exit(status);
  }
  ::close(fds[1]);
  long n = -1;
  ssize_t got = ::read(fds[0], &n, sizeof n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "import status " << status;
  return got == sizeof n ? n : -2;
}

class ImportCrash : public BatchTest {};

TEST_F(ImportCrash, AKilledImportLeavesTheFilesAsBeforeOrFullyImported) {
  auto base = dir("import_crash");
  auto pristine = base / "pristine", csv = base / "csv", data = base / "data";
  std::filesystem::create_directories(csv);
  std::filesystem::create_directories(pristine);
  // Records already there before the import.
  open_files_in(pristine);
  for (int i = 0; i < 20; ++i) {
    PLXAST.clear();
    PLX.MASTNO = "OLD" + std::to_string(i);
    PLX.COST = i;
    ASSERT_EQ(PLXAST.add(), 0);
  }
  LOCATES.clear();
  LOC.LOCATE = "Yard";
  ASSERT_EQ(LOCATES.add(), 0);
  close_all_files();
  // The CSV to import: equipment, schedules and locations.
  std::string plx = "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n";
  std::string mnt = "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n";
  const int n = std::getenv("TALLOWAY_SANITIZED") ? 400 : 1500;
  for (int i = 0; i < n; ++i) {
    std::string m = "N" + std::to_string(i);
    plx += "\"" + m + "\",\"Shop\",\"Machine " + std::to_string(i) + "\",\"\",\"\",\"\"," +
           std::to_string(i) + ".25,0.00,\"\"\r\n";
    mnt += "\"" + m + "\",\"001\",\"\",\"\",30,2020-01-01,2020-01-31,1.50,0.00,3.00\r\n";
  }
  put_text(csv / "PLXAST.csv", plx);
  put_text(csv / "PLXAINT.csv", mnt);
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Shop\"\r\n\"Annex\"\r\n");

  auto fresh_copy = [&] {
    std::filesystem::remove_all(data);
    std::filesystem::copy(pristine, data);
  };
  const auto before = dump_files(pristine);
  fresh_copy();
  long total = run_import_child(data, csv, 0);
  ASSERT_GT(total, 0);
  const auto after = dump_files(data);
  ASSERT_EQ(after.size(), before.size() + 2 * n + 2);

  const long runs = std::getenv("TALLOWAY_SANITIZED") ? 30 : 80;
  const long step = total / runs + 1;
  int killed = 0, saw_before = 0, saw_after = 0;
  for (long k = 1; k <= total; k += step) {
    fresh_copy();
    if (run_import_child(data, csv, k) == -1) ++killed;
    auto now = dump_files(data);
    if (now == before) ++saw_before;
    else if (now == after) ++saw_after;
    else ADD_FAILURE() << "kill point " << k << " of " << total << ": " << now.size()
                       << " records, neither the files before (" << before.size()
                       << ") nor after the import (" << after.size() << ")";
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%ld file-changing calls in an import; %d runs killed: %d as before, %d imported\n",
              total, killed, saw_before, saw_after);
  EXPECT_GT(killed, 0);
  EXPECT_GT(saw_before, 0);
}

}  // namespace
}  // namespace talloway::testing
