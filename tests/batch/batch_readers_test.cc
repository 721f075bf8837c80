// The commands that only read (due, report, export) beside a writer, and on
// read-only media.
#include <sys/wait.h>
#include <unistd.h>

#include "base/fault_env.h"
#include "batch_fixture.h"
#include "support/file_bytes.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

class ReadersTest : public BatchTest {};

// The commands that only read run beside a writer that holds the files (here this
// process, as the screen program would), and see every operation it completed, though
// it is still only in the writer's log; a command that writes is refused.
TEST_F(ReadersTest, RunBesideTheWriterAndAWriterIsRefused) {
  auto d = dir("data"), out = dir("csv"), csv = dir("in");
  open_files_in(d);  // this process now holds the files
  add_record(Location{"QUAYSIDE"});
  ASSERT_TRUE(std::filesystem::exists(d / "TALLOWAY.WAL")) << "the change waits in the log";
  EXPECT_EQ(run_talloway(d, {"due"}).status, 1) << "nothing is due";
  auto r = run_talloway(d, {"export", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<char> exported = file_bytes(out / "LOCATES.csv");
  EXPECT_NE(std::string(exported.begin(), exported.end()).find("QUAYSIDE"), std::string::npos)
      << "the completed ADD is seen";
  r = run_talloway(d, {"report", "locations"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QUAYSIDE"), std::string::npos);
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Main\"\r\n");
  r = run_talloway(d, {"import", csv.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("another copy of the program holds the files"), std::string::npos) << r.err;
  // The writer goes on while a reader has come and gone.
  add_record(Location{"BACKYARD"});
  close_all_files();
  EXPECT_FALSE(std::filesystem::exists(d / "TALLOWAY.WAL")) << "a clean end empties the log into the files";
  r = run_talloway(d, {"report", "locations"});
  EXPECT_NE(r.out.find("BACKYARD"), std::string::npos);
}

// Files on read-only media (a backup): the commands that only read work, and one
// that writes says why it cannot.
TEST_F(ReadersTest, WorkOnReadOnlyMedia) {
  auto d = dir("data"), out = dir("csv"), csv = dir("in");
  open_files_in(d);
  add_record(Location{"ARCHIVE"});
  close_all_files();
  FaultEnv media;
  media.read_only_media(d.string());
  ScopedEnv scoped(media);
  auto batch = [&](std::vector<std::string> args) { return run_batch(d, std::move(args)); };
  EXPECT_EQ(batch({"export", out.string()}), 0);
  std::vector<char> got = file_bytes(out / "LOCATES.csv");
  EXPECT_NE(std::string(got.begin(), got.end()).find("ARCHIVE"), std::string::npos);
  EXPECT_EQ(batch({"due"}), 1);
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Main\"\r\n");
  EXPECT_EQ(batch({"import", csv.string()}), 2);
}

// A directory the user cannot write (a backup on read-only media, or another user's
// files), named by --data-dir or TALLOWAY_DATA: the commands that only read work, a
// command that writes is refused at the option with the reason. Run as a user without
// write access to it (this test, when run as root, drops to nobody in the child).
TEST_F(ReadersTest, ADirectoryThatCannotBeWrittenServesTheCommandsThatOnlyRead) {
  auto d = dir("data"), out = dir("csv");
  open_files_in(d);
  add_record(Location{"ARCHIVE"});
  close_all_files();
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::directory_iterator(d))
    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::perms rx = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(d, rx);
  fs::permissions(dir_, rx | fs::perms::owner_write);
  fs::permissions(out, fs::perms::all);
  // The program in a child, as a user who cannot write d: exit status and output.
  auto as_reader = [&](std::vector<std::string> args, const std::string& env = {}) {
    int pipefd[2];
    EXPECT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::dup2(pipefd[1], 2);
      ::close(pipefd[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
      if (::chdir("/") != 0) ::_exit(127);
      if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
      std::string binary = TALLOWAY_BINARY;
      args.insert(args.begin(), binary);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
  };
  auto r = as_reader({"--data-dir", d.string(), "check"});
  EXPECT_EQ(r.first, 0) << r.second;
  r = as_reader({"report", "locations", "--data-dir", d.string()});
  EXPECT_EQ(r.first, 0) << r.second;
  EXPECT_NE(r.second.find("ARCHIVE"), std::string::npos) << r.second;
  r = as_reader({"export", out.string()}, "TALLOWAY_DATA=" + d.string());
  EXPECT_EQ(r.first, 0) << r.second;
  r = as_reader({"--data-dir", d.string(), "import", out.string()});
  EXPECT_EQ(r.first, 2) << r.second;
  EXPECT_NE(r.second.find("--data-dir " + d.string() + ": Permission denied"), std::string::npos) << r.second;
  fs::permissions(d, fs::perms::owner_all);
}

}  // namespace
}  // namespace talloway::testing
