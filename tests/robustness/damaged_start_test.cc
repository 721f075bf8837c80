// Damaged files at start-up: a cut or garbage data file, a garbage or empty key file,
// a data file of another file's declaration, a damaged record, a read-only data
// file, an unreadable or unwritable directory. The program must stop in the
// program-stop box with the file's short name and the error text (or end through the
// fatal error report where the failure is not handed back), never crash, and leave
// the damaged file and every other file as they were.
//
// Each start runs in a child process, so that a crash shows as a failed case rather
// than ending the test program, and so that it can give up root: file permissions
// bind only an unprivileged user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "robust_fixture.h"
#include "screen/cp437.h"
#include "screen/fatal_report.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "shell/program.h"

namespace talloway::testing {
namespace {

constexpr uid_t kNobody = 65534;

// A headless console that keeps the screen as it was at each key read.
class ScreenLog : public HeadlessConsole {
 public:
  int read_key() override {
    screens.push_back(the_screen());
    return HeadlessConsole::read_key();
  }
  std::vector<CellScreen> screens;
};

std::string row_text(const CellScreen& s, int row) {
  std::string t;
  for (int c = 1; c <= kScreenCols; ++c) t += static_cast<char>(s.at(row, c).ch);
  return cp437_to_utf8(t);
}

// What one start showed: the exit code (or -signal), the screens at each key read,
// the last screen presented.
struct StartOutcome {
  int exit_code = 0;
  std::vector<std::vector<std::string>> screens;  // rows 1..25 of each
  std::vector<std::string> last;
  int box_attr = 0;  // attribute of the stop box's corner at the first key read
  std::string diagnostics;
};

class DamagedStartTest : public RobustTest {
 protected:
  void SetUp() override {
    RobustTest::SetUp();
    write_fixture(today_);
    for (const char* n : {"PLXAST", "PLXAINT", "TRANS", "DESCFIL", "LOCATES"})
      for (const char* ext : {".DAT", ".K01", ".K02"})
        if (std::filesystem::exists(dir_ / (std::string(n) + ext))) names_.push_back(std::string(n) + ext);
  }

  std::map<std::string, std::vector<char>> snapshot() const {
    std::map<std::string, std::vector<char>> m;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.is_regular_file()) m[e.path().filename().string()] = file_bytes(e.path());
    return m;
  }

  // Runs the program from its start in a child process with the keys given; as_nobody
  // gives up root first (the sandbox then belongs to that user).
  StartOutcome start(const std::vector<int>& keys, bool as_nobody) {
    close_all_files();
    if (as_nobody && geteuid() == 0) {  // (an unprivileged user is bound already)
      EXPECT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
      for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (as_nobody && geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(100);
      ScreenLog con;
      for (int k : keys) con.type(k);
      reset_screen();
      set_console(&con);
      install_fatal_report({(dir_ / "TALLOWAY.ERR").string(), [] {
                              std::vector<std::string> names;
                              for (ManagedFile* f : ALL_FILES)
                                if (f->is_open()) names.push_back(std::string(f->decl().name) + ".DAT");
                              return names;
                            }});
      int code;
      try {
        code = run_plx_and_close();
      } catch (const ScriptExhausted&) {
        code = 200;
      } catch (...) {
        _exit(4);  // anything else escaping the program is a fault
      }
      close_all_files();
      std::string out = std::to_string(code) + "\n";
      auto put_screen = [&](const CellScreen& s) {
        for (int r = 1; r <= kScreenRows; ++r) out += row_text(s, r) + "\n";
      };
      out += std::to_string(con.screens.size()) + "\n";
      for (const CellScreen& s : con.screens) put_screen(s);
      put_screen(con.last_presented());
      out += std::to_string(con.screens.empty() ? 0 : con.screens[0].at(10, 16).attr) + "\n";
      for (std::size_t done = 0; done < out.size();) {
        ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    StartOutcome o;
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);
      o.exit_code = -WTERMSIG(status);
      return o;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed before reporting (100: could not give up root; "
                                         "4: an exception escaped the program)";
    std::istringstream in(got);
    std::string line;
    std::getline(in, line);
    o.exit_code = std::atoi(line.c_str());
    std::getline(in, line);
    int n = std::atoi(line.c_str());
    auto get_screen = [&] {
      std::vector<std::string> rows;
      for (int r = 0; r < kScreenRows && std::getline(in, line); ++r) rows.push_back(line);
      return rows;
    };
    for (int i = 0; i < n; ++i) o.screens.push_back(get_screen());
    o.last = get_screen();
    std::getline(in, line);
    o.box_attr = std::atoi(line.c_str());
    if (std::filesystem::exists(dir_ / "TALLOWAY.ERR")) {
      auto b = file_bytes(dir_ / "TALLOWAY.ERR");
      o.diagnostics.assign(b.begin(), b.end());
    }
    return o;
  }

  // The stop box with this message, shown at the first key read and again after
  // Enter; Esc then ends the program with 0.
  void expect_stop_box(const StartOutcome& o, const std::string& message) {
    EXPECT_EQ(o.exit_code, 0);
    ASSERT_EQ(o.screens.size(), 3u) << "the box did not wait for the keys";
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& s = o.screens[i];
      EXPECT_NE(s[10].find("Program Stop"), std::string::npos) << s[10];
      EXPECT_NE(s[12].find("'" + message + "'"), std::string::npos) << "row 13: " << s[12];
    }
    EXPECT_EQ(o.box_attr, 0x4f);
  }
  // The fatal error report on the screen, and the program's exit code 255.
  void expect_fatal(const StartOutcome& o, const std::string& what, const std::string& code_line) {
    EXPECT_EQ(o.exit_code, 255);
    ASSERT_EQ(o.last.size(), 25u);
    EXPECT_EQ(o.last[3].substr(2, what.size()), what) << o.last[3];
    EXPECT_EQ(o.last[5].substr(2, code_line.size()), code_line) << o.last[5];
    EXPECT_NE(o.diagnostics.find(code_line), std::string::npos) << o.diagnostics;
  }

  std::vector<std::string> names_;
};

void cut(const std::filesystem::path& p, std::uintmax_t size) { std::filesystem::resize_file(p, size); }
void garbage(const std::filesystem::path& p, std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char> b(size);
  for (char& c : b) c = static_cast<char>(rng());
  put_bytes(p, b);
}

// A damaged file whose open is refused: the stop box names it, the files before it
// are open and untouched, no file at all is changed.
TEST_F(DamagedStartTest, ARefusedFileStopsInTheBoxAndNothingIsChanged) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"data file cut inside its header", [](auto d) { cut(d / "TRANS.DAT", 1000); }, "TRANS: INVALID DATA FILE"},
      {"data file cut inside its last record", [](auto d) {
         cut(d / "LOCATES.DAT", std::filesystem::file_size(d / "LOCATES.DAT") - 4);
       }, "LOCATES: INVALID DATA FILE"},
      {"data file of garbage", [](auto d) { garbage(d / "PLXAINT.DAT", 9000, 1); }, "PLXAINT: INVALID DATA FILE"},
      {"zero-length data file", [](auto d) { cut(d / "LOCATES.DAT", 0); }, "LOCATES: INVALID DATA FILE"},
      {"key file of garbage", [](auto d) { garbage(d / "PLXAST.K02", 8192, 2); }, "PLXAST: INVALID KEY FILE"},
      {"key file cut inside its header", [](auto d) { cut(d / "DESCFIL.K01", 10); }, "DESCFIL: INVALID KEY FILE"},
      {"zero-length key file", [](auto d) { cut(d / "TRANS.K01", 0); }, "TRANS: INVALID KEY FILE"},
      {"data file that is a named pipe", [](auto d) {
         std::filesystem::remove(d / "TRANS.DAT");
         ASSERT_EQ(::mkfifo((d / "TRANS.DAT").c_str(), 0644), 0);
       }, "TRANS: INVALID DATA FILE"},
      {"key file that is a named pipe", [](auto d) {
         std::filesystem::remove(d / "LOCATES.K01");
         ASSERT_EQ(::mkfifo((d / "LOCATES.K01").c_str(), 0644), 0);
       }, "LOCATES: INVALID KEY FILE"},
      {"data file that is a folder", [](auto d) {
         std::filesystem::remove(d / "DESCFIL.DAT");
         std::filesystem::create_directory(d / "DESCFIL.DAT");
       }, "DESCFIL: ACCESS DENIED"},
  };
  std::map<std::string, std::vector<char>> fixture = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(dir_))  // a pipe or folder made last time
      if (!e.is_regular_file()) std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : fixture) put_bytes(dir_ / name, bytes);
    c.damage(dir_);
    std::map<std::string, std::vector<char>> before = snapshot();
    StartOutcome o = start({KEY_ENTER, KEY_ENTER, KEY_ESC}, false);
    expect_stop_box(o, c.message);
    EXPECT_TRUE(snapshot() == before) << "a file was changed";
  }
}

// Permissions, as an unprivileged user: a read-only data file is opened read-only
// and refused; a folder that cannot be read or searched denies every file.
TEST_F(DamagedStartTest, PermissionsStopInTheBox) {
  std::map<std::string, std::vector<char>> fixture = snapshot();
  ASSERT_EQ(::chmod((dir_ / "PLXAINT.DAT").c_str(), 0444), 0);
  StartOutcome o = start({KEY_ENTER, KEY_ENTER, KEY_ESC}, true);
  expect_stop_box(o, "PLXAINT: FILE OPENED READ-ONLY");
  EXPECT_TRUE(snapshot() == fixture);

  ASSERT_EQ(::chmod((dir_ / "PLXAINT.DAT").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0), 0);
  o = start({KEY_ENTER, KEY_ENTER, KEY_ESC}, true);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  expect_stop_box(o, "PLXAST: ACCESS DENIED");
  EXPECT_TRUE(snapshot() == fixture);
}

// A folder the user may read but not write, without the files: nothing can be
// created, and the first procedure that needs a file ends the program through the
// fatal error report rather than running on without it.
TEST_F(DamagedStartTest, AFolderWhereNothingCanBeCreated) {
  for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(e.path());
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  // The title, then B (the equipment table) from the main menu.
  StartOutcome o = start({KEY_ENTER, 'B', KEY_ENTER, KEY_ESC, KEY_ESC, KEY_ESC}, true);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(o.exit_code, 255);
  ASSERT_EQ(o.last.size(), 25u);
  EXPECT_NE(o.last[5].find("ERROR CODE:"), std::string::npos) << o.last[5];
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Another copy of the program has the files: this one stops in the box naming the
// first file it cannot have, and changes nothing.
TEST_F(DamagedStartTest, FilesHeldByAnotherCopy) {
  std::map<std::string, std::vector<char>> before = snapshot();
  // This process plays the other copy: it holds the data file's lock as a copy does.
  int fd = ::open((dir_ / "PLXAINT.DAT").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  StartOutcome o = start({KEY_ENTER, KEY_ENTER, KEY_ESC}, false);
  ::close(fd);
  expect_stop_box(o, "PLXAINT: ACCESS DENIED");
  EXPECT_TRUE(snapshot() == before);
}

// Key files that do not belong with their data file: another file's key file, and
// key files left from before the data file changed (a data file put back from a
// copy, or key files put back without it). None may be used as it is: each is
// either refused in the box or rebuilt, and what starts has consistent files.
TEST_F(DamagedStartTest, KeyFilesThatDoNotBelongAreNeverUsed) {
  std::map<std::string, std::vector<char>> fixture = snapshot();
  // A session that adds a location and an equipment changes both files.
  auto change_files = [&] {
    StartOutcome o = start({KEY_ENTER, 'E', KEY_ENTER, KEY_INS, 'N', 'E', 'W', KEY_ENTER, KEY_ESC, KEY_ESC,
                       KEY_ESC, KEY_ESC, KEY_ESC},
                      false);
    ASSERT_EQ(o.exit_code, 0);
  };
  change_files();
  std::map<std::string, std::vector<char>> changed = snapshot();
  ASSERT_NE(changed["LOCATES.DAT"], fixture["LOCATES.DAT"]);
  ASSERT_NE(changed["LOCATES.K01"], fixture["LOCATES.K01"]);

  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the key file of another file", [&] { put_bytes(dir_ / "LOCATES.K01", changed["DESCFIL.K01"]); }},
      {"the key file from before the change", [&] { put_bytes(dir_ / "LOCATES.K01", fixture["LOCATES.K01"]); }},
      {"the data file from before the change", [&] { put_bytes(dir_ / "LOCATES.DAT", fixture["LOCATES.DAT"]); }},
      {"one key file of two from before", [&] { put_bytes(dir_ / "PLXAST.K02", fixture["PLXAST.K02"]); }},
  };
  int started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : changed) put_bytes(dir_ / name, bytes);
    c.arrange();
    // In the box, Enter shows it again and Esc ends; started, Enter leaves the title
    // and Esc the main menu.
    StartOutcome o = start({KEY_ENTER, KEY_ESC, KEY_ESC}, false);
    if (o.exit_code == 0 && !o.screens.empty() && o.screens[0][10].find("Program Stop") != std::string::npos) {
      EXPECT_NE(o.screens[0][12].find("KEY FILE"), std::string::npos) << o.screens[0][12];
      continue;  // refused in the box
    }
    ++started;
    // Started: the key files were rebuilt (or found current) and agree with the data.
    EXPECT_EQ(o.exit_code, 0);
    check_all_files(dir_);
  }
  std::printf("%d of %zu started\n", started, std::size(cases));
}

// A data file holding another file's declaration ends the program through the fatal
// error report naming it (47). A record that fails its check is no such failure: the
// table that reads it shows DAMAGED RECORD in the program-stop box and goes on with
// the other records; nothing is changed.
TEST_F(DamagedStartTest, ForeignDeclarationIsFatalADamagedRecordIsShown) {
  std::map<std::string, std::vector<char>> fixture = snapshot();
  put_bytes(dir_ / "DESCFIL.DAT", fixture["LOCATES.DAT"]);
  auto before = snapshot();
  StartOutcome o = start({KEY_ENTER, KEY_ESC}, false);
  expect_fatal(o, "DESCFIL.DAT", "ERROR CODE: 47");
  std::filesystem::remove(dir_ / "TALLOWAY.ERR");
  EXPECT_TRUE(snapshot() == before);

  for (const auto& [name, bytes] : fixture) put_bytes(dir_ / name, bytes);
  // The status byte of LOCATES record 2.
  std::vector<char> b = fixture["LOCATES.DAT"];
  b[DataFile::kHeaderSize + DataFile::slot_size_of(LOCATES_DECL)] = 'Q';
  put_bytes(dir_ / "LOCATES.DAT", b);
  before = snapshot();
  // The title, then E (the locations table), which reads every record.
  o = start({KEY_ENTER, 'E', KEY_ENTER, KEY_ENTER, KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC}, false);
  EXPECT_EQ(o.exit_code, 0);
  bool boxed = false, table_after = false;
  for (const auto& s : o.screens) {
    if (s[10].find("Program Stop") != std::string::npos && s[12].find("'DAMAGED RECORD'") != std::string::npos)
      boxed = true;
    else if (boxed && !table_after)
      for (const auto& row : s) table_after |= row.find("OFFICE") != std::string::npos;
  }
  EXPECT_TRUE(boxed) << "no box with DAMAGED RECORD";
  EXPECT_TRUE(table_after) << "the table did not go on with the other records";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TALLOWAY.ERR"));
  EXPECT_TRUE(snapshot() == before);
}

}  // namespace
}  // namespace talloway::testing
