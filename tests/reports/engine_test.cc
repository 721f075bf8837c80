// The report engine: band layout, page arithmetic, PAGENO and LINENO, totals held
// in their printed form, and the printer's destinations and faults.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "report_fixture.h"
#include "reports/band.h"
#include "reports/report.h"

namespace talloway::testing {
namespace {

// A small report: a 7-line heading, 5 body lines, the 3-line footing.
const std::uint8_t kHeadLines[] = {0, 0, 0, 10, 0, 5, 5};
const BandText kHeadTexts[] = {{4, 1, "TITLE"}, {6, 1, "COLS"}, {7, 1, "=", 5}};
const BandDef kHead{BandDef::Heading, kHeadLines, kHeadTexts, {}};
const ReportDef kSmall{5, &kHead, &kPageFooting};

const std::uint8_t kOneLines[] = {3};
const BandText kOneTexts[] = {{1, 1, "one"}};
const BandDef kOne{BandDef::Body, kOneLines, kOneTexts, {}};

const std::uint8_t kTwoLines[] = {3, 0};
const BandText kTwoTexts[] = {{1, 1, "two"}};
const BandDef kTwo{BandDef::Body, kTwoLines, kTwoTexts, {}};

const std::uint8_t kZeroLines[] = {3};
const BandText kZeroTexts[] = {{1, 1, "zzz"}};
const BandDef kZero{BandDef::ZeroLine, kZeroLines, kZeroTexts, {}};

std::string head() { return heading7(L(10, {{1, "TITLE"}}), L(5, {{1, "COLS"}}), rule(5)); }
const std::string kOneOut = "one\r\n\r";
const std::string kTwoOut = "two\r\n\n\r";
const std::string kZeroOut = "zzz\r";

using EngineTest = ReportTest;

TEST_F(EngineTest, BandTemplatesFollowThePrinterConventions) {
  EXPECT_EQ(layout_template(kOne), kOneOut);
  EXPECT_EQ(layout_template(kTwo), kTwoOut);
  EXPECT_EQ(layout_template(kZero), kZeroOut);
  EXPECT_EQ(layout_template(kHead), head());
  EXPECT_EQ(layout_template(kPageFooting), "\r\n\n\n\r");
  const std::uint8_t lines[] = {0, 4, 2, 0};
  const BandText texts[] = {{2, 2, "ab"}, {3, 1, "cdef"}};  // the second is cut at the line's end
  const BandDef def{BandDef::Body, lines, texts, {}};
  Band b(def);
  EXPECT_EQ(b.text(), "\n\r ab \n\rcd\r\n\n\r");
  EXPECT_EQ(b.line_count(), 4);
  EXPECT_EQ(Band(kZero).line_count(), 0);
}

TEST_F(EngineTest, ABandThatFillsTheBodyKeepsThePageAndTheNextStartsOne) {
  Report r(kSmall);
  Band one(kOne), two(kTwo);
  r.print(one);  // opens the report
  r.print(two);
  r.print(two);  // 5 of 5 body lines
  EXPECT_EQ(r.body_count(), 5);
  r.print(one);  // a new page: the footing gets no fill line
  r.close();
  EXPECT_EQ(out->bytes, head() + kOneOut + kTwoOut + kTwoOut + footing(0) + head() + kOneOut +
                            footing(4));
}

TEST_F(EngineTest, AZeroLineBandOnAFullPagePrintsWhereTheFootingBegins) {
  Report r(kSmall);
  Band one(kOne), zero(kZero);
  for (int i = 0; i < 5; ++i) r.print(one);
  r.print(zero);
  r.print(zero);
  EXPECT_EQ(r.body_count(), 5);
  r.print(one);
  r.close();
  std::string expect = head();
  for (int i = 0; i < 5; ++i) expect += kOneOut;
  expect += kZeroOut + kZeroOut + footing(0) + head() + kOneOut + footing(4);
  EXPECT_EQ(out->bytes, expect);
}

TEST_F(EngineTest, ABandTooBigForTheRestOfThePageMovesToTheNext) {
  Report r(kSmall);
  Band one(kOne), two(kTwo);
  for (int i = 0; i < 4; ++i) r.print(one);
  r.print(two);  // 4 + 2 > 5
  r.close();
  std::string expect = head();
  for (int i = 0; i < 4; ++i) expect += kOneOut;
  expect += footing(1) + head() + kTwoOut + footing(3);
  EXPECT_EQ(out->bytes, expect);
}

TEST_F(EngineTest, PageAndLineCountersAndOpenCloseRules) {
  PAGENO = 7;  // never reset: counts the pages since start-up
  Report r(kSmall);
  Band one(kOne), two(kTwo);
  r.open();
  r.open();  // already open: nothing
  EXPECT_EQ(PAGENO, 8);
  EXPECT_EQ(LINENO, 1 + 7);
  r.print(two);
  EXPECT_EQ(LINENO, 1 + 7 + 2);
  r.close();
  EXPECT_EQ(LINENO, 1 + 7 + 5 + 3);  // the fill lines and the footing count
  r.close();  // closed: nothing
  EXPECT_EQ(out->bytes, head() + kTwoOut + footing(3));
  out->bytes.clear();
  r.print(one);  // a closed report opens again on a fresh page
  r.close();
  EXPECT_EQ(PAGENO, 9);
  EXPECT_EQ(out->bytes, head() + kOneOut + footing(4));
  out->bytes.clear();
  printer_reset();
  EXPECT_EQ(out->bytes, "\r");
}

TEST_F(EngineTest, TotalsAreRoundedAfterEveryAdditionAndResumeAfterOverflow) {
  const std::uint8_t lines[] = {10};
  const BandField fields[] = {v_money(1, 1, 10, 0)};
  const BandDef def{BandDef::Body, lines, {}, fields};
  Band total(def);
  EXPECT_EQ(total.text(), "     0.00 \r\n\r");
  for (int i = 0; i < 3; ++i) total.add_to_var(0, 0.005);  // 0.01, 0.02, 0.03
  EXPECT_EQ(total.text(), "     0.03 \r\n\r");
  EXPECT_DOUBLE_EQ(total.var(0), 0.03);
  total.add_to_var(0, -1.5);
  EXPECT_EQ(total.text(), "     1.47-\r\n\r");
  total.set_var(0, 999999.99);
  total.add_to_var(0, 0.01);
  EXPECT_EQ(total.text(), "**********\r\n\r");
  // The total goes on from its full value, so it comes back into its picture.
  total.add_to_var(0, -0.02);
  EXPECT_EQ(total.text(), "999999.98 \r\n\r");
}

// ---- the printer ----

class PrinterTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    char tmpl[] = "/tmp/talloway-printer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
  }
  void TearDown() override {
    ReportTest::TearDown();
    unsetenv("TALLOWAY_PRINTER");
    set_data_directory(".");
    std::filesystem::remove_all(tmp);
  }
  std::string tmp;
};

TEST_F(PrinterTest, FileDestinationIsAppendedRawBytes) {
  const std::string path = tmp + "/lp0";
  { std::ofstream(path, std::ios::binary) << "old\r\n"; }
  setenv("TALLOWAY_PRINTER", path.c_str(), 1);
  load_printer_setting();
  const std::string bytes("a\rb\n\x1b\xff\0z", 8);
  EXPECT_TRUE(printer_write(bytes));
  printer_end_job();
  EXPECT_EQ(slurp(path), "old\r\n" + bytes);
}

TEST_F(PrinterTest, DefaultIsPrinterPrnInTheDataDirectory) {
  unsetenv("TALLOWAY_PRINTER");
  load_printer_setting();
  set_data_directory(tmp);  // chosen after the setting was read
  EXPECT_TRUE(printer_write("x\r"));
  printer_end_job();
  EXPECT_TRUE(printer_write("y\r"));
  printer_end_job();
  set_printer(std::make_unique<MemorySink>());
  EXPECT_EQ(slurp(tmp + "/PRINTER.PRN"), "x\ry\r");
}

TEST_F(PrinterTest, CommandDestinationReceivesEachReportOnItsInput) {
  const std::string path = tmp + "/jobs";
  set_printer_destination("|cat >> '" + path + "'; echo done >> '" + path + "'");
  EXPECT_TRUE(printer_write("first\r\n"));
  printer_end_job();  // the command's run ends with the report
  EXPECT_EQ(slurp(path), "first\r\ndone\n");
  EXPECT_TRUE(printer_write("second\r\n"));
  printer_end_job();
  EXPECT_EQ(slurp(path), "first\r\ndone\nsecond\r\ndone\n");
}

TEST_F(PrinterTest, ACommandThatStopsReadingIsAPrinterFaultNotACrash) {
  int asked = 0, last_error = 0;
  set_device_error_prompt([&](int err) {
    ++asked;
    last_error = err;
    return DeviceErrorAnswer::Fail;
  });
  set_printer_destination("|exit 0");
  std::string big(1 << 20, 'x');
  // The command may not have ended before the first write: keep writing until it is seen.
  bool lost = false;
  for (int i = 0; i < 50 && !lost; ++i) lost = !printer_write(big);
  EXPECT_TRUE(lost);
  EXPECT_GE(asked, 1);
  EXPECT_EQ(last_error, EPIPE);
  printer_end_job();
}

TEST_F(PrinterTest, FileThatCannotBeOpenedIsAFaultAndRetryFindsItLater) {
  const std::string path = tmp + "/missing/lp0";
  set_printer_destination(path);
  int asked = 0;
  set_device_error_prompt([&](int err) {
    EXPECT_EQ(err, ENOENT);
    if (++asked == 2) std::filesystem::create_directory(tmp + "/missing");
    return DeviceErrorAnswer::Retry;
  });
  EXPECT_TRUE(printer_write("hello"));
  printer_end_job();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(slurp(path), "hello");
}

TEST_F(PrinterTest, DeviceErrorBoxNamesTheFaultAndPutsTheScreenBack) {
  show(10, 1, std::string(80, 'S'));
  const CellScreen before = the_screen();
  struct Case { int err; const char* fault; };
  for (Case c : {Case{ENOSPC, "Printer out of paper"}, Case{EIO, "Printer off-line"},
                 Case{EPIPE, "Printer off-line"}}) {
    con.screens.clear();
    con.clear_beeps();
    con.type({'x', KEY_ENTER, 'i'});  // two wrong keys beep, then Ignore
    FailingPrinter failing(0, c.err);
    EXPECT_FALSE(printer_write("lost"));
    EXPECT_EQ(con.beeps().size(), 2u);
    EXPECT_TRUE(the_screen().cells == before.cells) << "the covered screen is put back";
    ASSERT_EQ(con.screens.size(), 3u);
    std::string shown;
    for (int r = 1; r <= kScreenRows; ++r) shown += screen_row(con.screens[0], r) + "\n";
    for (const char* text : {"Error on Printer", c.fault, "Action:",
                             "(R)etry  - After correcting error", "(A)bort  - End this program!",
                             "(F)ail   - Return error to program",
                             "(I)gnore - Error is not important"})
      EXPECT_NE(shown.find(text), std::string::npos) << text << " in\n" << shown;
  }
}

TEST_F(PrinterTest, EachAnswerOfTheBox) {
  // Retry: the printer was seen to; the output is all there.
  con.type('r');
  {
    FailingPrinter r(3, EIO, 1);
    EXPECT_TRUE(printer_write("abcdef"));
    EXPECT_EQ(r.bytes(), "abcdef");
    EXPECT_EQ(r.failures(), 1);
  }
  // Fail and Ignore: the output is lost, writing goes on.
  for (int key : {'f', 'I'}) {
    con.type(key);
    FailingPrinter l(3, EIO, 1);
    EXPECT_FALSE(printer_write("abcdef"));
    EXPECT_TRUE(printer_write("gh"));
    EXPECT_EQ(l.bytes(), "abcgh");
  }
  // Abort ends the program.
  con.type('a');
  FailingPrinter failing(0, EIO);
  try {
    printer_write("x");
    FAIL() << "Abort did not end the program";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_code, kPrinterAbortExitCode);
  }
}

TEST_F(PrinterTest, AFaultInGatheredOutputLosesOnlyTheBandItStruck) {
  // A destination that gathers output: three bands wait, the second one fails
  // part-way; Fail loses the rest of that band, and the third still goes out.
  FailingPrinter g(4, ENOSPC, 1, true);
  con.type('f');
  EXPECT_TRUE(printer_write("aaa"));
  EXPECT_TRUE(printer_write("bbb"));
  EXPECT_TRUE(printer_write("ccc"));
  EXPECT_FALSE(printer_flush());
  EXPECT_EQ(g.bytes(), "aaabccc");
  EXPECT_EQ(g.failures(), 1);
}

TEST_F(EngineTest, ALostBandIsNotCountedAndThePageGoesOn) {
  // The third band's write fails; the user answers Fail.
  const std::size_t before_third = head().size() + 2 * kOneOut.size();
  FailingPrinter s(before_third, EIO, 1);
  con.type('f');
  Report r(kSmall);
  Band one(kOne);
  for (int i = 0; i < 5; ++i) r.print(one);
  EXPECT_EQ(r.body_count(), 4);
  r.close();
  std::string expect = head();
  for (int i = 0; i < 4; ++i) expect += kOneOut;
  EXPECT_EQ(s.bytes(), expect + footing(1));
}

}  // namespace
}  // namespace talloway::testing
