// Files whose structure is sound but whose values are hostile (not-a-number and
// infinite money, day numbers at the limits of their type, negative intervals,
// control characters and NULs in text and key fields): every report prints, every
// table pages through and opens its form, the due display and processing run, all
// without a crash or undefined behaviour, and the key files stay consistent.
#include "browse/tables.h"
#include "process/procentry.h"
#include "reports/reports.h"
#include "robust_fixture.h"
#include "screen/headless_console.h"
#include "screen/keys.h"

namespace talloway::testing {
namespace {

class HostileValuesTest : public RobustTest {
 protected:
  void SetUp() override {
    RobustTest::SetUp();
    write_hostile_fixture();
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      fixture_.emplace_back(e.path().filename(), file_bytes(e.path()));
  }
  void restore_fixture() {
    close_all_files();
    for (const auto& [name, bytes] : fixture_) put_bytes(dir_ / name, bytes);
  }
  // Runs one procedure with these keys (and Esc after them until it returns); reset
  // puts the shared variables and buffers back first.
  void run(void (*procedure)(), const std::vector<int>& keys, bool reset = true) {
    if (reset) reset_shared_variables();
    clear_all_buffers();
    HeadlessConsole con;
    for (int k : keys) con.type(k);
    for (int i = 0; i < 12; ++i) con.type(KEY_ESC);
    reset_screen();
    set_console(&con);
    try {
      procedure();
    } catch (const ScriptExhausted&) {
      ADD_FAILURE() << "the procedure did not return after Esc";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.exit_code, 0);
    } catch (const FatalError& e) {
      ADD_FAILURE() << "fatal: " << e.report.what << " " << e.report.code << " " << e.report.code_text;
    }
    set_console(nullptr);
  }
  std::vector<std::pair<std::filesystem::path, std::vector<char>>> fixture_;
};

TEST_F(HostileValuesTest, EveryReportPrints) {
  struct Rep { const char* name; void (*procedure)(); };
  const Rep reports[] = {{"PRNTENTRY", PRNTENTRY}, {"REFREPT", REFREPT},     {"PRNTMANDUE", PRNTMANDUE},
                         {"PRMNTCOS", PRMNTCOS},   {"PRSUMCOS", PRSUMCOS},   {"TYPERPT", TYPERPT},
                         {"SUMTYPRPT", SUMTYPRPT}, {"LSTMAST", LSTMAST},     {"PRMASLOC", PRMASLOC},
                         {"PRVALRPT", PRVALRPT},   {"MNTLIST", MNTLIST},     {"DSCLIST", DSCLIST},
                         {"PRLOCTN", PRLOCTN}};
  for (std::int32_t due : {0, today_, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
    for (const Rep& r : reports) {
      SCOPED_TRACE(std::string(r.name) + " due " + std::to_string(due));
      auto sink = std::make_unique<MemorySink>();
      MemorySink* out = sink.get();
      set_printer(std::move(sink));
      DUEDATE = due;
      run(r.procedure, {}, false);
      EXPECT_FALSE(out->bytes.empty());
      close_all_files();
    }
  }
  check_all_files(dir_, false);
}

TEST_F(HostileValuesTest, EveryTablePagesAndOpensItsForms) {
  struct Tab { const char* name; void (*procedure)(); };
  const Tab tables[] = {{"MASTFIL", MASTFIL},     {"MAINTFILE", MAINTFILE}, {"MAINTENTRY", MAINTENTRY},
                        {"DESCRFILE", DESCRFILE}, {"LOCTABL", LOCTABL},     {"DSPTABDUE", DSPTABDUE}};
  // Paging both ways, the locator, the change form completed as it stands, the delete
  // form, and an add completed at once.
  const std::vector<int> keys = {KEY_END,  KEY_PGUP, KEY_UP,         KEY_HOME,      KEY_PGDN,   KEY_DOWN,
                                 KEY_DOWN, 'A',      KEY_BACKSPACE,  KEY_ENTER,     KEY_CTRL_ENTER,
                                 KEY_ENTER, KEY_ESC, KEY_ESC,        KEY_DOWN,      KEY_ENTER,  KEY_ENTER,
                                 KEY_ENTER, KEY_ENTER, KEY_ENTER,    KEY_ESC,       KEY_ESC,    KEY_DEL,
                                 KEY_ESC,   KEY_ESC, KEY_INS,        KEY_CTRL_ENTER, KEY_ESC,   KEY_ESC};
  // Then every row's change form, opened and left at once.
  std::vector<int> rows = {KEY_HOME};
  for (int i = 0; i < 22; ++i) rows.insert(rows.end(), {KEY_ENTER, KEY_CTRL_ESC, KEY_DOWN});
  for (std::int32_t due : {today_, std::numeric_limits<std::int32_t>::max()}) {
    for (const Tab& t : tables) {
      SCOPED_TRACE(std::string(t.name) + " due " + std::to_string(due) + ", every row");
      restore_fixture();
      DUEDATE = due;
      run(t.procedure, rows, false);
      check_all_files(dir_, false);
      if (HasFailure()) return;
    }
    for (const Tab& t : tables) {
      SCOPED_TRACE(std::string(t.name) + " due " + std::to_string(due));
      restore_fixture();
      DUEDATE = due;
      run(t.procedure, keys, false);
      check_all_files(dir_, false);
      if (HasFailure()) return;
    }
  }
}

// A table whose records all show blank (a location of blanks, one of NULs): the
// list finds no row for its bar; the table must still take keys and leave on Esc,
// never turn without reading one.
TEST_F(HostileValuesTest, ATableWhoseRecordsAllShowBlank) {
  struct SpinGuard : HeadlessConsole {
    int read_key() override {
      calls = 0;
      return HeadlessConsole::read_key();
    }
    void present(const CellScreen& s) override {
      if (++calls > 100000) throw std::runtime_error("the table turns without reading a key");
      HeadlessConsole::present(s);
    }
    bool take_break() override {
      if (++calls > 100000) throw std::runtime_error("the table turns without reading a key");
      return HeadlessConsole::take_break();
    }
    long calls = 0;
  };
  close_all_files();
  ASSERT_EQ(LOCATES.create(), 0);
  for (const std::string& l : {std::string(10, ' '), std::string(10, '\0')}) {
    LOCATES.clear();
    LOC.LOCATE = l;
    ASSERT_EQ(LOCATES.add(), 0);
  }
  close_all_files();
  Watchdog watchdog;
  watchdog.arm(1, std::chrono::seconds(sanitized() ? 60 : 20));
  for (const std::vector<int>& keys : {std::vector<int>{KEY_DOWN, KEY_PGDN, KEY_UP, 'X', KEY_ESC},
                                       std::vector<int>{KEY_ENTER, KEY_CTRL_ESC, KEY_CTRL_ESC}}) {
    reset_shared_variables();
    clear_all_buffers();
    SpinGuard con;
    for (int k : keys) con.type(k);
    reset_screen();
    set_console(&con);
    try {
      LOCTABL();
    } catch (const ScriptExhausted&) {
      ADD_FAILURE() << "the table did not leave on Esc";
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
    set_console(nullptr);
    check_all_files(dir_, false);
  }
}

TEST_F(HostileValuesTest, ProcessingPostsWhatHasASchedule) {
  run(PROCENTRY, {});
  check_all_files(dir_, false);
  // Whatever is left in TRANS has no schedule.
  ASSERT_EQ(TRANS.open(), 0);
  ASSERT_EQ(PLXAINT.open(), 0);
  TRANS.set(TRN_TRNNDX);
  while (TRANS.next() == 0) {
    MNT.MASTNO = TRN.MASTNO;
    MNT.DESCNO = TRN.DESCNO;
    EXPECT_NE(PLXAINT.get(MNT_MASTNDX), 0) << "an entry with a schedule was kept";
  }
}

}  // namespace
}  // namespace talloway::testing
