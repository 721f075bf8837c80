// A full disk: whole sessions whose writes into the data directory start failing
// with ENOSPC at each point in turn (the n-th write takes part of its bytes, every
// later one fails), or whose syncs fail so. The program must end through the fatal
// error report (never a crash, never a report of success), and once the disk has
// room again the files must reopen consistent, with everything written before the
// failure still there and each atomic step either whole or absent.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <set>

#include "disk_full.h"
#include "robust_fixture.h"
#include "screen/cp437.h"
#include "screen/fatal_report.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "shell/program.h"

namespace talloway::testing {
namespace {

using Records = std::map<std::string, std::multiset<std::string>>;  // file -> stored records

// The live stored records of every file, from the raw data files.
Records contents(const std::filesystem::path& dir) {
  Records r;
  for (ManagedFile* f : ALL_FILES) {
    const FileDecl& d = f->decl();
    std::vector<char> raw = file_bytes(dir / (std::string(d.name) + ".DAT"));
    const std::size_t slot = DataFile::slot_size_of(d);
    auto& set = r[d.name];
    for (std::size_t at = DataFile::kHeaderSize; raw.size() >= slot && at <= raw.size() - slot; at += slot)
      if (static_cast<std::uint8_t>(raw[at]) == DataFile::kLive) set.insert(std::string(&raw[at + 1], d.record_width));
  }
  return r;
}

struct DiskOutcome {
  int exit_code = 0;
  bool hit = false;  // the disk filled up during the session
  long writes = 0, syncs = 0;
  std::string fatal_code_line;  // row 6 of the last screen when it is the fatal report
};

class FullDiskTest : public RobustTest {
 protected:
  void SetUp() override {
    RobustTest::SetUp();
    faults_.skip_real_syncs(true);  // no power is cut here: the syncs only cost time
    write_fixture(today_);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      fixture_.emplace_back(e.path().filename(), file_bytes(e.path()));
  }
  FaultEnv faults_;
  ScopedEnv scoped_{faults_};
  void restore_fixture() {
    close_all_files();
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : fixture_) put_bytes(dir_ / name, bytes);
    set_printer_destination((dir_ / "PRINTER.OUT").string());
  }

  // One whole session with these keys, in a child process (a fatal error ends a
  // process: nothing of its state may carry over to the next session), with the disk
  // full as armed (where, nth; nth 0 counts only).
  DiskOutcome session(const std::vector<int>& keys, FullAt where = FullAt::Write, long nth = 0) {
    close_all_files();
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      reset_shared_variables();
      clear_all_buffers();
      HeadlessConsole con;
      for (int k : keys) con.type(k);
      reset_screen();
      set_console(&con);
      install_fatal_report({(dir_ / "TALLOWAY.ERR").string(), [] { return std::vector<std::string>{}; }});
      arm_disk_full(faults_, dir_.string(), where, nth);
      int code;
      try {
        code = run_plx_and_close();
      } catch (const ScriptExhausted&) {
        code = -1;
      } catch (...) {
        _exit(4);  // anything else escaping the program is a fault
      }
      bool hit = faults_.disk_full_hit();
      long writes = faults_.writes(), syncs = faults_.syncs();
      faults_.reset();
      std::string line;
      if (code == 255) {
        const CellScreen& s = con.last_presented();
        for (int c = 3; c <= 40; ++c) line += static_cast<char>(s.at(6, c).ch);
        line = cp437_to_utf8(line);
      }
      std::string out = std::to_string(code) + " " + std::to_string(hit) + " " + std::to_string(writes) + " " +
                        std::to_string(syncs) + "\n" + line + "\n";
      if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
      _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    DiskOutcome o;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the session's process (4: an exception escaped) " << (WIFSIGNALED(status) ? "died of signal " : "exited with ")
                    << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      o.exit_code = -2;
      return o;
    }
    std::istringstream in(got);
    int hit = 0;
    in >> o.exit_code >> hit >> o.writes >> o.syncs;
    o.hit = hit != 0;
    in.ignore(1);
    std::getline(in, o.fatal_code_line);
    return o;
  }

  // Runs the session clean (counting its writes and syncs) and then once for each
  // point at which the disk can fill up; check gets the outcome and the files'
  // contents after the disk has room again. Returns the clean run's contents.
  template <typename Check>
  void sweep(const std::vector<int>& keys, Check check) {
    restore_fixture();
    DiskOutcome clean = session(keys);
    long writes = clean.writes, syncs = clean.syncs;
    ASSERT_EQ(clean.exit_code, 0);
    ASSERT_GT(writes, 0);
    check_all_files(dir_);
    after_ = contents(dir_);
    std::size_t step = sanitized() ? std::max<long>(1, writes / 40) : 1;
    for (FullAt where : {FullAt::Write, FullAt::Sync}) {
      long points = where == FullAt::Write ? writes : syncs;
      for (long n = 1; n <= points; n += static_cast<long>(where == FullAt::Write ? step : 1)) {
        SCOPED_TRACE(std::string(where == FullAt::Write ? "write " : "sync ") + std::to_string(n) + " of " +
                     std::to_string(points));
        restore_fixture();
        DiskOutcome o = session(keys, where, n);
        EXPECT_TRUE(o.hit);
        check_all_files(dir_);
        if (o.exit_code == 0) {
          // The disk filled only while the log was copied into the files at the end:
          // every change was durable in the log already, and is there.
          EXPECT_EQ(contents(dir_), after_);
        } else {
          // The program noticed: it ended through the fatal report with the disk's error.
          EXPECT_EQ(o.exit_code, 255);
          if (where == FullAt::Write)
            EXPECT_EQ(o.fatal_code_line.substr(0, 17), "ERROR CODE: 39 DI") << o.fatal_code_line;
          else
            EXPECT_EQ(o.fatal_code_line.substr(0, 14), "ERROR CODE: 29") << o.fatal_code_line;
        }
        check(contents(dir_));
        if (HasFailure()) return;
      }
    }
  }

  std::vector<std::pair<std::filesystem::path, std::vector<char>>> fixture_;
  Records after_;
};

// The title, then A (entries menu), D (process entries), and out again.
TEST_F(FullDiskTest, ProcessingEntriesIsWholeOrAbsent) {
  restore_fixture();
  Records before = contents(dir_);
  ASSERT_EQ(before["TRANS"].size(), 4u);
  sweep({KEY_ENTER, 'A', KEY_ENTER, 'D', KEY_ENTER, KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC},
        [&](const Records& now) {
          ASSERT_TRUE(after_["TRANS"].empty());
          for (const char* f : {"PLXAST", "DESCFIL", "LOCATES"}) EXPECT_EQ(now.at(f), before.at(f)) << f;
          bool none = now.at("TRANS") == before.at("TRANS") && now.at("PLXAINT") == before.at("PLXAINT");
          bool all = now.at("TRANS") == after_.at("TRANS") && now.at("PLXAINT") == after_.at("PLXAINT");
          EXPECT_TRUE(none || all) << "entries left " << now.at("TRANS").size();
        });
}

// The title, B (equipment), Del on A100 and Enter: the equipment and its two schedules
// go as one step, so a full disk at any point leaves all three or none.
TEST_F(FullDiskTest, DeletingEquipmentWithItsSchedulesIsWholeOrAbsent) {
  restore_fixture();
  Records before = contents(dir_);
  sweep({KEY_ENTER, 'B', KEY_ENTER, KEY_DEL, KEY_ENTER, KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC},
        [&](const Records& now) {
          ASSERT_EQ(after_["PLXAST"].size() + 1, before["PLXAST"].size());
          ASSERT_EQ(after_["PLXAINT"].size() + 2, before["PLXAINT"].size());
          for (const char* f : {"TRANS", "DESCFIL", "LOCATES"}) EXPECT_EQ(now.at(f), before.at(f)) << f;
          bool none = now.at("PLXAST") == before.at("PLXAST") && now.at("PLXAINT") == before.at("PLXAINT");
          bool all = now.at("PLXAST") == after_.at("PLXAST") && now.at("PLXAINT") == after_.at("PLXAINT");
          EXPECT_TRUE(none || all) << "equipment " << now.at("PLXAST").size() << ", schedules "
                                   << now.at("PLXAINT").size();
        });
}

// The title, E (locations), then five locations added one by one through the form.
TEST_F(FullDiskTest, LocationsAddedBeforeTheDiskFilledAreKept) {
  std::vector<int> keys = {KEY_ENTER, 'E', KEY_ENTER};
  const std::vector<std::string> names = {"DOCK 1", "DOCK 2", "DOCK 3", "DOCK 4", "DOCK 5"};
  for (const std::string& n : names) {
    keys.push_back(KEY_INS);
    for (char c : n) keys.push_back(c);
    keys.push_back(KEY_ENTER);
  }
  for (int i = 0; i < 4; ++i) keys.push_back(KEY_ESC);
  restore_fixture();
  Records before = contents(dir_);
  sweep(keys, [&](const Records& now) {
    ASSERT_EQ(after_["LOCATES"].size(), before["LOCATES"].size() + names.size());
    for (const char* f : {"PLXAST", "PLXAINT", "TRANS", "DESCFIL"}) EXPECT_EQ(now.at(f), before.at(f)) << f;
    // The locations are those of the fixture and the first few added, in order.
    std::multiset<std::string> want = before["LOCATES"];
    bool matched = want == now.at("LOCATES");
    for (const std::string& n : names) {
      std::string rec = n;
      rec.resize(LOCATES_DECL.record_width, ' ');
      want.insert(rec);
      matched = matched || want == now.at("LOCATES");
    }
    EXPECT_TRUE(matched) << now.at("LOCATES").size() << " locations";
  });
}

// A first run in an empty directory on a full disk: the files cannot be made. The
// program ends through the fatal report, and a later start, with room, makes them.
TEST_F(FullDiskTest, FirstRunInAnEmptyDirectory) {
  auto empty = [&] {
    close_all_files();
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
  };
  empty();
  DiskOutcome clean = session({KEY_ENTER, KEY_ESC});
  ASSERT_EQ(clean.exit_code, 0);
  long writes = clean.writes;
  ASSERT_GT(writes, 0);
  for (long n = 1; n <= writes; n += sanitized() ? 3 : 1) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    empty();
    DiskOutcome o = session({KEY_ENTER, KEY_ESC, KEY_ESC}, FullAt::Write, n);
    EXPECT_TRUE(o.hit);
    EXPECT_EQ(o.exit_code, 255);
    EXPECT_EQ(o.fatal_code_line.substr(0, 14), "ERROR CODE: 39") << o.fatal_code_line;
    DiskOutcome again = session({KEY_ENTER, KEY_ESC});
    EXPECT_EQ(again.exit_code, 0);
    check_all_files(dir_);
    for (const auto& [file, recs] : contents(dir_)) EXPECT_TRUE(recs.empty()) << file;
    if (HasFailure()) return;
  }
}

// A headless console that notes whether the device-error box was ever shown.
class BoxWatch : public HeadlessConsole {
 public:
  void present(const CellScreen& s) override {
    for (int r = 1; r <= kScreenRows && !box_seen; ++r) {
      std::string t;
      for (int c = 1; c <= kScreenCols; ++c) t += static_cast<char>(s.at(r, c).ch);
      box_seen = t.find("Printer out of paper") != std::string::npos;
    }
    HeadlessConsole::present(s);
  }
  bool box_seen = false;
};

// The printer on a full device (/dev/full refuses every write with ENOSPC): the
// device-error box says the printer is out of paper; Retry meets the fault again,
// Ignore and Fail drop what could not be written and let the report go on (to meet
// the fault again at the next band), Abort ends the program with its own exit code. The files are not touched by any of it.
TEST_F(FullDiskTest, PrintingToAFullDevice) {
  restore_fixture();
  Records before = contents(dir_);
  struct Case {
    const char* what;
    std::vector<int> answers;
    int exit_code;
  };
  const Case cases[] = {
      {"Retry, then Ignore", {'R', 'i'}, 0},
      {"Fail", {'F'}, 0},
      {"Abort", {'a'}, kPrinterAbortExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The title, F (reports), J (schedule listing), the answers, then Esc until the end.
    std::vector<int> keys = {KEY_ENTER, 'F', KEY_ENTER, 'J', KEY_ENTER};
    // A device refuses band by band, so the last answer is given for every band; those
    // left over only move the reports menu's bar.
    keys.insert(keys.end(), c.answers.begin(), c.answers.end());
    for (int i = 0; i < 300; ++i) keys.push_back(c.answers.back());
    for (int i = 0; i < 8; ++i) keys.push_back(KEY_ESC);
    reset_shared_variables();
    clear_all_buffers();
    set_printer_destination("/dev/full");
    BoxWatch con;
    for (int k : keys) con.type(k);
    reset_screen();
    set_console(&con);
    int code = -1;
    try {
      code = run_plx_and_close();
    } catch (const ScriptExhausted&) {
      ADD_FAILURE() << "the program wanted more keys";
    }
    set_console(nullptr);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_TRUE(con.box_seen);
    check_all_files(dir_);
    EXPECT_EQ(contents(dir_), before);
  }
}

}  // namespace
}  // namespace talloway::testing
