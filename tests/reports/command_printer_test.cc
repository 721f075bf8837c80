// A "|command" printer whose command fails: the exit status is looked at when the
// report's job ends, a failure brings up the device-error box, Retry runs the
// command again on the whole job (kept meanwhile in an unlinked spool file), Fail and
// Ignore give the job up, Abort ends the program. The spool place is looked at
// through /proc/self/fd and a directory listing: nothing stays behind.
#include <unistd.h>

#include <filesystem>

#include "report_fixture.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;

// The descriptors of this process open on files in dir (their link text starts with it).
int open_in(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(dir.string() + "/", 0) == 0) ++n;
  }
  return n;
}

bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

// A report's worth of bands, each different, well over what a pipe holds.
std::vector<std::string> bands(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("band " + std::to_string(i) + std::string(200 + i % 97, 'x') + "\r\n\r");
  return out;
}

class CommandPrinterTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    char tmpl[] = "/tmp/talloway-command-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    spool = root / "spool";
    fs::create_directories(spool);
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t, had_tmpdir = true;
    setenv("TMPDIR", spool.c_str(), 1);
  }
  void TearDown() override {
    ReportTest::TearDown();
    if (had_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    set_data_directory(".");
    fs::remove_all(root);
  }
  // Prints the bands as one job and ends it; true when every band went out.
  bool job(const std::vector<std::string>& bs) {
    bool all = true;
    for (const std::string& b : bs) all = printer_write(b) && all;
    printer_end_job();
    return all;
  }
  static std::string joined(const std::vector<std::string>& bs) {
    std::string s;
    for (const std::string& b : bs) s += b;
    return s;
  }
  std::string q(const fs::path& p) const { return "'" + p.string() + "'"; }

  fs::path root, spool;
  std::string saved_tmpdir;
  bool had_tmpdir = false;
};

TEST_F(CommandPrinterTest, ACommandThatFailsBringsUpTheBoxWhenTheReportEnds) {
  const fs::path out_path = root / "out_path";
  struct Case {
    std::string name, command;
    bool fails;
  };
  const Case cases[] = {
      {"succeeds", "cat >> " + q(out_path), false},
      {"exits 1", "cat >> " + q(out_path) + "; exit 1", true},
      {"killed by a signal", "cat >> " + q(out_path) + "; kill -KILL $$", true},
      {"cannot be run", "cat >> " + q(out_path) + "; talloway-no-such-command", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out_path);
    con.screens.clear();
    if (c.fails) con.type('f');
    set_printer_destination("|" + c.command);
    const std::vector<std::string> bs = bands(3);
    job(bs);
    EXPECT_EQ(slurp(out_path), joined(bs)) << "the command had the job once, and Fail did not run it again";
    ASSERT_EQ(con.screens.size(), c.fails ? 1u : 0u);
    if (c.fails) {
      std::string shown;
      for (int r = 1; r <= kScreenRows; ++r) shown += screen_row(con.screens[0], r) + "\n";
      for (const char* text : {"Error on Printer", "Printer off-line", "(R)etry  - After correcting error",
                               "(A)bort  - End this program!", "(F)ail   - Return error to program",
                               "(I)gnore - Error is not important"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << " in\n" << shown;
    }
    // The program goes on: the next job is a job of its own.
    fs::remove(out_path);
    if (c.fails) con.type('i');
    job({"next\r"});
    EXPECT_EQ(slurp(out_path), "next\r");
    EXPECT_EQ(open_in(spool), 0);
    EXPECT_TRUE(empty_dir(spool));
  }
}

TEST_F(CommandPrinterTest, RetryDeliversTheWholeReportExactlyOnce) {
  const fs::path out_path = root / "out_path", marker = root / "marker";
  struct Case {
    std::string name, first_run;
  };
  // The first run fails; once the marker is there the command prints.
  const Case cases[] = {
      {"reads it all, then fails", "cat > /dev/null; touch " + q(marker) + "; exit 1"},
      {"fails before reading", "touch " + q(marker) + "; exit 3"},
      {"killed while reading", "head -c 5000 > /dev/null; touch " + q(marker) + "; kill -TERM $$"},
  };
  const std::vector<std::string> bs = bands(4000);  // about 1.2 MB
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out_path);
    fs::remove(marker);
    int asked = 0;
    set_device_error_prompt([&](int) {
      ++asked;
      return DeviceErrorAnswer::Retry;
    });
    set_printer_destination("|if [ -e " + q(marker) + " ]; then cat >> " + q(out_path) + "; else " + c.first_run +
                            "; fi");
    EXPECT_TRUE(job(bs));
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(slurp(out_path) == joined(bs)) << "got " << slurp(out_path).size() << " bytes of " << joined(bs).size();
    EXPECT_EQ(open_in(spool), 0);
    EXPECT_TRUE(empty_dir(spool));
    // The spool of the next job starts empty.
    fs::remove(out_path);
    job({"second\r"});
    EXPECT_EQ(slurp(out_path), "second\r");
  }
}

TEST_F(CommandPrinterTest, TheSpoolIsUnlinkedWhileTheJobPrintsAndClosedAfterIt) {
  for (bool tmpdir : {true, false}) {
    SCOPED_TRACE(tmpdir ? "in TMPDIR" : "in the data directory");
    const fs::path place = tmpdir ? spool : root / "data";
    fs::create_directories(place);
    if (!tmpdir) {
      unsetenv("TMPDIR");
      set_data_directory(place.string());
    }
    set_printer_destination("|cat > /dev/null; exit 1");
    EXPECT_TRUE(printer_write("page\r\n"));
    EXPECT_EQ(open_in(place), 1) << "the job is spooled there";
    EXPECT_TRUE(empty_dir(place)) << "under no name";
    con.type('f');
    printer_end_job();
    EXPECT_EQ(open_in(place), 0);
    EXPECT_TRUE(empty_dir(place));
  }
}

TEST_F(CommandPrinterTest, AbortAtTheEndOfTheJobEndsTheProgramAndDropsTheSpool) {
  set_printer_destination("|cat > /dev/null; exit 1");
  EXPECT_TRUE(printer_write("page\r\n"));
  con.type('a');
  try {
    printer_end_job();
    FAIL() << "Abort did not end the program";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_code, kPrinterAbortExitCode);
  }
  EXPECT_EQ(open_in(spool), 0);
}

TEST_F(CommandPrinterTest, ASpoolPlaceThatIsMissingIsAPrinterFault) {
  const fs::path out_path = root / "out_path", missing = root / "missing";
  setenv("TMPDIR", missing.c_str(), 1);
  set_printer_destination("|cat >> " + q(out_path));
  int asked = 0;
  set_device_error_prompt([&](int err) {
    EXPECT_EQ(err, ENOENT);
    if (++asked == 2) fs::create_directories(missing);
    return DeviceErrorAnswer::Retry;
  });
  EXPECT_TRUE(job({"page\r\n"}));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(slurp(out_path), "page\r\n");
  EXPECT_TRUE(empty_dir(missing));
}

}  // namespace
}  // namespace talloway::testing
