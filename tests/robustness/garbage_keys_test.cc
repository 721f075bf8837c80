// Garbage keys: whole sessions of the program driven by seeded random key
// sequences (every key code, Ctrl+Break presses, keys already waiting in the
// type-ahead buffer), weighted towards the keys the procedures act on, over a small
// fixture in all five files. Each run must end without a crash, a hang (a step
// budget: the script runs out, or a screen spins without reading a key) or a fatal
// error, write nothing outside its directory, and leave the files consistent.
//
// TALLOWAY_SEED=n runs seed n alone (to reproduce a failure); TALLOWAY_SEED_COUNT=m
// runs m seeds (from n, or 1) for a longer soak; TALLOWAY_SCRIPT_LENGTH=k gives each
// run k keys.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "disk_full.h"
#include "robust_fixture.h"
#include "screen/fatal_report.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "shell/program.h"

namespace talloway::testing {
namespace {

// A screen that goes on without reading a key.
struct Spinning {};

// The headless console, counting the console calls made since the last key read.
class BudgetConsole : public HeadlessConsole {
 public:
  static constexpr long kCallsWithoutKey = 2'000'000;
  int read_key() override {
    calls_ = 0;
    ++keys_read;
    return HeadlessConsole::read_key();
  }
  int peek_key() override {
    tick();
    return HeadlessConsole::peek_key();
  }
  void present(const CellScreen& s) override {
    tick();
    HeadlessConsole::present(s);
  }
  bool take_break() override {
    tick();
    return HeadlessConsole::take_break();
  }
  long keys_read = 0;

 private:
  void tick() {
    if (++calls_ > kCallsWithoutKey) throw Spinning{};
  }
  long calls_ = 0;
};

// The keys of one run. Two profiles: a hostile one (Esc heavy), and one that rarely
// backs out, so that runs reach the forms and reports deep down; both now and then
// type the way from the title screen into a menu's item.
struct Step {
  enum Kind { Scripted, Waiting, Break } kind;
  int key;
};

int random_key(std::mt19937& rng, bool deep) {
  // The menus' item letters, the confirmations' Y and N.
  static const int kLetters[] = {'A', 'B', 'C', 'D', 'E', 'F', 'F', 'H', 'I', 'J', 'K', 'L', 'X', 'G', 'Y', 'N'};
  std::uniform_int_distribution<int> pct(0, 99);
  int p = pct(rng);
  int esc = deep ? 2 : 18;
  if ((p -= esc) < 0) return KEY_ESC;
  if ((p -= 14) < 0) return KEY_ENTER;
  if ((p -= 5) < 0) return KEY_INS;
  if ((p -= 5) < 0) return KEY_DEL;
  if ((p -= 6) < 0) return KEY_CTRL_ENTER;
  if ((p -= deep ? 1 : 3) < 0) return KEY_CTRL_ESC;
  if ((p -= 8) < 0) return kLetters[std::uniform_int_distribution<int>(0, std::size(kLetters) - 1)(rng)];
  if ((p -= 8) < 0) return std::uniform_int_distribution<int>(0, 1)(rng) ? 'a' + std::uniform_int_distribution<int>(0, 25)(rng)
                                                                      : 'A' + std::uniform_int_distribution<int>(0, 25)(rng);
  if ((p -= 10) < 0) return '0' + std::uniform_int_distribution<int>(0, 9)(rng);
  if ((p -= 10) < 0) {  // the moving keys and chords of the tables and fields
    static const int kMoves[] = {KEY_UP,   KEY_DOWN,      KEY_PGUP,      KEY_PGDN,       KEY_HOME,
                                 KEY_END,  KEY_LEFT,      KEY_RIGHT,     KEY_TAB,        KEY_SHIFT_TAB,
                                 KEY_BACKSPACE, KEY_CTRL_PGUP, KEY_CTRL_PGDN, KEY_CTRL_HOME, KEY_CTRL_END,
                                 ' ', '/', '.', '-'};
    return kMoves[std::uniform_int_distribution<int>(0, std::size(kMoves) - 1)(rng)];
  }
  return std::uniform_int_distribution<int>(0, 400)(rng);  // anything at all
}

std::vector<Step> random_script(unsigned seed, std::size_t length) {
  std::mt19937 rng(seed);
  bool deep = seed % 2 == 1;
  std::vector<Step> steps;
  std::uniform_int_distribution<int> pct(0, 99);
  while (steps.size() < length) {
    int p = pct(rng);
    if (p < 2) {
      steps.push_back({Step::Break, 0});
    } else if (p < 5 || steps.empty()) {  // the way from the title into a menu item and on
      const int main_item = 'A' + std::uniform_int_distribution<int>(0, 5)(rng);
      const int sub_item = 'A' + std::uniform_int_distribution<int>(0, 11)(rng);
      for (int k : {int{KEY_ENTER}, main_item, int{KEY_ENTER}, sub_item, int{KEY_ENTER}}) steps.push_back({Step::Scripted, k});
    } else if (p < 12) {  // a burst of type-ahead, as a fast typist leaves
      int n = std::uniform_int_distribution<int>(1, 6)(rng);
      for (int i = 0; i < n; ++i) steps.push_back({Step::Waiting, random_key(rng, deep)});
    } else {
      steps.push_back({Step::Scripted, random_key(rng, deep)});
    }
  }
  return steps;
}

// The files the runs start from.
enum class Fixture { Small, Big, Hostile };
std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
  switch (info.param) {
    case Fixture::Small: return "SmallFixture";
    case Fixture::Big: return "BigFixture";
    case Fixture::Hostile: return "HostileValues";
  }
  return "";
}

class GarbageKeysTest : public RobustTest, public ::testing::WithParamInterface<Fixture> {
 protected:
  void SetUp() override {
    RobustTest::SetUp();
    faults_.skip_real_syncs(true);  // no power is cut here: the syncs only cost time
    if (GetParam() == Fixture::Small) write_fixture(today_);
    if (GetParam() == Fixture::Big) write_big_fixture(today_);
    if (GetParam() == Fixture::Hostile) write_hostile_fixture();
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      fixture_.emplace_back(e.path().filename(), file_bytes(e.path()));
  }
  void TearDown() override {
    console_.reset();
    RobustTest::TearDown();
  }
  void restore_fixture() {
    close_all_files();
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : fixture_) put_bytes(dir_ / name, bytes);
    set_printer_destination((dir_ / "PRINTER.OUT").string());  // a new file, not the one removed
    faults_.reset();  // no fault of an earlier seed
  }
  // Every fifth seed prints to a printer that fails after a while (out of paper or
  // off-line, for a few writes or for good), so that the device-error box meets
  // garbage keys too; its Abort ends the program with its own exit code.
  void choose_printer(unsigned seed) {
    if (seed % 5 != 4) return;
    std::mt19937 rng(seed * 7919u);
    std::size_t budget = rng() % 4000;
    int error = rng() % 2 ? ENOSPC : EIO;
    int times = rng() % 3 ? static_cast<int>(1 + rng() % 4) : 1 << 30;
    // A printer device that refuses bytes: band by band, as a device is written.
    const std::string printer = (dir_ / "PRINTER.OUT").string();
    faults_.pretend_devices(printer);
    faults_.byte_budget(printer, budget, error, times);
  }

  // One run: sessions of the program one after the other in the same directory until
  // the script is used up. Returns a failure description, empty when all went well.
  // With end_on_fatal, a fatal error report (exit code 255) ends the run as it ends
  // the program, and fatal is set.
  // before_run (if any) is called with the fixture in place, right before the first
  // session.
  std::string run_seed(unsigned seed, std::size_t length, int& sessions, bool end_on_fatal = false,
                       bool* fatal = nullptr, const std::function<void()>& before_run = nullptr) {
    restore_fixture();
    if (before_run) before_run();
    choose_printer(seed);
    std::vector<Step> steps = random_script(seed, length);
    std::size_t at = 0;
    sessions = 0;
    while (at < steps.size()) {
      ++sessions;
      reset_shared_variables();
      clear_all_buffers();
      console_ = std::make_unique<BudgetConsole>();
      reset_screen();
      set_console(console_.get());
      for (std::size_t i = at; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.kind == Step::Break) console_->type_break();
        else if (s.kind == Step::Waiting) console_->type_ahead(s.key);
        else console_->type(s.key);
      }
      bool exhausted = false;
      try {
        int code = run_plx_and_close();
        if (code == 255 && end_on_fatal) {
          *fatal = true;
          return "";
        }
        if (code != 0 && code != kPrinterAbortExitCode) return "the program ended with " + std::to_string(code);
      } catch (const ScriptExhausted&) {
        exhausted = true;
      } catch (const Spinning&) {
        return "a screen went on without reading a key after step " + std::to_string(at + console_->keys_read);
      } catch (const FatalError& e) {
        return "fatal error: " + e.report.what + " " + std::to_string(e.report.code) + " " + e.report.code_text +
               " / " + e.report.os_text;
      } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
      }
      if (in_transaction()) return "a key was read inside an unfinished atomic step";
      try {  // as the program closes its files at the end (on a full disk, fatal)
        close_all_files();
      } catch (const ProgramEnd& end) {
        close_all_files();
        if (end.exit_code == 255 && end_on_fatal) {
          *fatal = true;
          return "";
        }
        return "closing the files ended the program with " + std::to_string(end.exit_code);
      }
      set_console(nullptr);
      std::size_t used = steps.size() - console_->keys_left();
      if (exhausted || used == at) break;  // a session that took no key would repeat itself
      at = used;
    }
    return "";
  }

  // run_seed in a child process (a fatal error ends a process: nothing of its state
  // may carry over), with before_run called there; a fatal error report ends the run
  // (fatal is set). Returns the failure, empty when none.
  std::string run_seed_in_child(unsigned seed, std::size_t length, bool& fatal,
                                const std::function<void()>& before_run) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::alarm(sanitized() ? 240 : 60);  // a run that hangs dies of SIGALRM
      install_fatal_report({(dir_ / "TALLOWAY.ERR").string(), [] { return std::vector<std::string>{}; }});
      int sessions = 0;
      bool child_fatal = false;
      std::string failure;
      try {
        failure = run_seed(seed, length, sessions, true, &child_fatal, before_run);
      } catch (const FatalError& e) {
        failure = "fatal error thrown: " + e.report.what;
      } catch (const ProgramEnd& e) {
        failure = "ProgramEnd escaped: " + std::to_string(e.exit_code);
      } catch (...) {
        failure = "an exception escaped the program";
      }
      faults_.reset();
      std::string out = std::string(child_fatal ? "F" : "-") + failure;
      if (::write(fds[1], out.data(), out.size()) < 0) _exit(3);
      _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove(dir_ / "TALLOWAY.ERR");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
      return std::string("the run's process ") + (WIFSIGNALED(status) ? "died of signal " : "exited with ") +
             std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    fatal = got[0] == 'F';
    return got.substr(1);
  }

  std::unique_ptr<BudgetConsole> console_;
  std::vector<std::pair<std::filesystem::path, std::vector<char>>> fixture_;
  FaultEnv faults_;
  ScopedEnv scoped_{faults_};
};

TEST_P(GarbageKeysTest, RandomSessionsNeitherCrashNorHangAndKeepTheFilesConsistent) {
  const bool small = GetParam() == Fixture::Small;
  unsigned first = 1, count = sanitized() ? (small ? 100 : 40) : (small ? 300 : 120);
  std::size_t length = sanitized() ? 250 : 600;
  if (const char* s = std::getenv("TALLOWAY_SEED")) {
    first = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    count = 1;
  }
  if (const char* s = std::getenv("TALLOWAY_SEED_COUNT")) count = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  if (const char* s = std::getenv("TALLOWAY_SCRIPT_LENGTH")) length = std::strtoul(s, nullptr, 10);
  Watchdog watchdog;
  long total_sessions = 0, printed = 0;
  std::map<std::string, int> changed;
  for (unsigned seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TALLOWAY_SEED=" + std::to_string(seed) + " to repeat)");
    watchdog.arm(seed, std::chrono::seconds(sanitized() ? 120 : 40));
    int sessions = 0;
    std::string failure = run_seed(seed, length, sessions);
    watchdog.disarm();
    total_sessions += sessions;
    ASSERT_EQ(failure, "");
    // What the run reached: files changed, reports printed.
    if (std::filesystem::exists(dir_ / "PRINTER.OUT")) ++printed;
    for (const auto& [name, bytes] : fixture_)
      if (name.extension() == ".DAT") {
        std::vector<char> now = file_bytes(dir_ / name);
        if (!std::equal(now.begin() + std::min<std::size_t>(now.size(), DataFile::kHeaderSize), now.end(),
                        bytes.begin() + DataFile::kHeaderSize, bytes.end()))
          ++changed[name.stem().string()];
      }
    check_all_files(dir_, GetParam() != Fixture::Hostile);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("%u seeds, %ld sessions, %ld printed a report; runs that changed a file:", count,
              total_sessions, printed);
  for (const auto& [name, n] : changed) std::printf(" %s %d", name.c_str(), n);
  std::printf("\n");
}

// Random sessions on a disk that fills up at a random write (or sync): each run in a
// child process, as a fatal error ends the program; afterwards, with room again, the
// files must reopen consistent.
TEST_P(GarbageKeysTest, RandomSessionsOnAFillingDiskLeaveTheFilesConsistent) {
  unsigned count = sanitized() ? 30 : 100;
  std::size_t length = sanitized() ? 200 : 400;
  int fatal_runs = 0;
  unsigned first = 5000;
  if (const char* s = std::getenv("TALLOWAY_SEED")) {
    first = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    count = 1;
  }
  if (const char* s = std::getenv("TALLOWAY_SEED_COUNT")) count = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  for (unsigned seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    FullAt where = rng() % 4 == 0 ? FullAt::Sync : FullAt::Write;
    long nth = 1 + static_cast<long>(rng() % (where == FullAt::Sync ? 12 : 60));
    bool fatal = false;
    std::string failure = run_seed_in_child(seed, length, fatal, [&] { arm_disk_full(faults_, dir_.string(), where, nth); });
    if (fatal) ++fatal_runs;
    ASSERT_EQ(failure, "");
    check_all_files(dir_, GetParam() != Fixture::Hostile);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("%u runs, %d ended by the full disk\n", count, fatal_runs);
  EXPECT_GT(fatal_runs, 0);
}

// Random sessions on data files changed behind their key files' back: a few records
// get another key value in the data file alone, as a partly restored copy or a bad
// sector would leave them. The program may end through the fatal report when it
// notices, but never crash or hang; afterwards the keys rebuilt from the data agree
// with it and keep every record (stale keys cannot stop a value coming in twice, so a
// unique key may then hold it twice).
TEST_P(GarbageKeysTest, RandomSessionsOnKeysThatDisagreeWithTheirData) {
  unsigned count = sanitized() ? 20 : 80, first = 7000;
  std::size_t length = sanitized() ? 200 : 400;
  if (const char* s = std::getenv("TALLOWAY_SEED")) {
    first = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    count = 1;
  }
  if (const char* s = std::getenv("TALLOWAY_SEED_COUNT")) count = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  auto drift = [&] {
    for (ManagedFile* f : ALL_FILES) {
      const FileDecl& d = f->decl();
      const std::filesystem::path p = dir_ / (std::string(d.name) + ".DAT");
      std::vector<char> raw = file_bytes(p);
      const std::size_t slot = DataFile::slot_size_of(d);
      const FieldDecl& field = d.fields[d.keys[0].components[0]];
      for (std::size_t n = 1; n <= 3; ++n) {
        std::size_t at = DataFile::kHeaderSize + (n - 1) * slot;
        if (at + slot > raw.size() || raw[at] != static_cast<char>(DataFile::kLive)) continue;
        raw[at + 1 + field.offset] = '~';
        if (field.width > 1) raw[at + 2 + field.offset] = static_cast<char>('0' + n);
        // A change of the record itself, not damage: the slot's check follows it.
        DataFile::seal(static_cast<std::uint32_t>(n), reinterpret_cast<std::uint8_t*>(&raw[at]),
                       static_cast<std::uint32_t>(slot));
      }
      put_bytes(p, raw);
    }
  };
  int fatal_runs = 0;
  for (unsigned seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    bool fatal = false;
    ASSERT_EQ(run_seed_in_child(seed, length, fatal, drift), "");
    if (fatal) ++fatal_runs;
    close_all_files();
    for (ManagedFile* f : ALL_FILES) {
      for (const char* ext : {".K01", ".K02"})
        std::filesystem::remove(dir_ / (std::string(f->decl().name) + ext));
      // 40: the stale keys let a value in twice; the rebuild keeps both records.
      int code = f->build();
      EXPECT_TRUE(code == 0 || code == kDuplicateKey) << f->decl().name << ": " << code;
      f->close();
    }
    check_all_files(dir_, false, true);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("%u runs, %d ended through the fatal report\n", count, fatal_runs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GarbageKeysTest,
                         ::testing::Values(Fixture::Small, Fixture::Big, Fixture::Hostile), fixture_name);

}  // namespace
}  // namespace talloway::testing
