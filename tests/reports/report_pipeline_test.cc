// The pipelined batch run of the reports against the sequential one: every report, as
// the printer's bytes and as text pages, on files with groups, totals that overflow
// their pictures, many pages, a text field holding CR and LF and a damaged record in
// the middle of a file, and on empty files; with batches cut at every page, within
// pages, and formatted on the calling thread. The sequential run (the printer, and the
// text pages destination over it) is the oracle: the bytes must be the same.
#include <cerrno>

#include "files/data_file.h"
#include "report_fixture.h"
#include "reports/page_sinks.h"
#include "reports/report_pipeline.h"
#include "reports/reports.h"
#include "support/file_bytes.h"

namespace talloway::testing {
namespace {

struct NamedProcedure {
  const char* name;
  void (*procedure)();
};
const NamedProcedure kProcedures[] = {
    {"PRNTENTRY", PRNTENTRY}, {"REFREPT", REFREPT},   {"PRNTMANDUE", PRNTMANDUE}, {"PRMNTCOS", PRMNTCOS},
    {"PRSUMCOS", PRSUMCOS},   {"TYPERPT", TYPERPT},   {"SUMTYPRPT", SUMTYPRPT},   {"LSTMAST", LSTMAST},
    {"PRMASLOC", PRMASLOC},   {"PRVALRPT", PRVALRPT}, {"MNTLIST", MNTLIST},       {"DSCLIST", DSCLIST},
    {"PRLOCTN", PRLOCTN},     {"HSTRPT", HSTRPT},
};

class ReportPipelineTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    use_files();
    con.when_exhausted = KEY_ENTER;  // every program-stop box goes on
  }

  // The report run as from the menus, to the printer or the text pages over it.
  std::string sequential(void (*procedure)(), ReportOutput output) {
    auto memory = std::make_unique<MemorySink>();
    MemorySink* got = memory.get();
    if (output == ReportOutput::Text) set_printer(make_text_pages_sink(std::move(memory)));
    else set_printer(std::move(memory));
    DUEDATE = D(2027, 1, 15);
    procedure();
    std::string bytes = got->bytes;
    set_printer(std::make_unique<MemorySink>());
    return bytes;
  }

  std::string pipelined(void (*procedure)(), ReportOutput output, PipelineOptions options) {
    auto memory = std::make_unique<MemorySink>();
    MemorySink* printer = memory.get();
    set_printer(std::move(memory));
    DUEDATE = D(2027, 1, 15);
    std::string bytes;
    EXPECT_EQ(run_report_pipelined(procedure, output,
                                   [&bytes](std::string_view block) {
                                     bytes.append(block);
                                     return 0;
                                   },
                                   options),
              0);
    EXPECT_EQ(printer->bytes, "") << "the printer got bytes";
    return bytes;
  }

  void expect_every_report_the_same(const char* files) {
    struct Options {
      const char* what;
      PipelineOptions options;
    };
    const Options kOptions[] = {
        {"a batch a page or more, 3 workers", {3, 2048}},
        {"batches cut within pages, 3 workers", {3, 1}},
        {"on the calling thread", {0, 2048}},
    };
    for (const NamedProcedure& p : kProcedures) {
      for (ReportOutput output : {ReportOutput::Raw, ReportOutput::Text}) {
        const std::string expected = sequential(p.procedure, output);
        ASSERT_GT(expected.size(), 0u) << p.name;
        for (const Options& o : kOptions) {
          SCOPED_TRACE(std::string(files) + ", " + p.name + (output == ReportOutput::Raw ? " raw, " : " text, ") +
                       o.what);
          const std::string got = pipelined(p.procedure, output, o.options);
          EXPECT_EQ(got.size(), expected.size());
          EXPECT_TRUE(got == expected) << "first difference at byte "
                                       << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
        }
      }
    }
  }
};

TEST_F(ReportPipelineTest, EveryReportIsTheSameBytesAsTheSequentialRun) {
  expect_every_report_the_same("empty files");

  char no[16], name[32];
  for (int i = 0; i < 70; ++i) {
    std::snprintf(no, sizeof no, "%03d", i);
    std::snprintf(name, sizeof name, "DESCRIPTION %d", i);
    add_description(no, name);
    std::snprintf(name, sizeof name, "LOC%02d", i);
    add_location(name);
  }
  const char* kLocations[] = {"NORTH", "SOUTH", "EAST", "WEST"};
  for (int e = 0; e < 90; ++e) {
    std::snprintf(no, sizeof no, "E%04d", e);
    std::snprintf(name, sizeof name, "MACHINE %d", e);
    // Two items at 60,000,000,000: a location's and the report's totals overflow.
    const double cost = e == 7 || e == 11 ? 6e10 : 500 + e * 12.34;
    add_equipment(no, kLocations[e % 4], name, "SN", " 1/02/99", "DEALER", cost, e * 1.5, "OTHER");
  }
  for (int i = 0; i < 200; ++i) {
    std::snprintf(no, sizeof no, "E%04d", i / 5);
    char descno[8];
    std::snprintf(descno, sizeof descno, "%03d", i % 7);
    std::snprintf(name, sizeof name, "MACHINE %d", i / 5);
    // A description holding CR and LF moves the lines of the paper after it.
    const char* mdesc = i == 123 ? "OIL\r\nCHANGE\n" : i % 2 ? "OIL CHANGE" : "BELT CHECK";
    const double costodat = i == 40 || i == 41 ? 6e10 : 100 + i * 7.75;
    add_schedule(no, descno, name, mdesc, 30 + i % 60, D(2026, 10, 1) + i % 50, D(2026, 12, 1) + i % 90,
                 20 + i * 0.5, costodat);
    if (i % 3 == 0) {
      add_entry(no, name, descno, mdesc, D(2026, 11, 1) + i % 40, i % 2 ? "WO-1" : "WO-2", 12.5 + i);
      add_record(History{no, name, descno, mdesc, D(2026, 11, 1) + i % 40, "WO-3", 10.0 + i, D(2026, 12, 1)});
    }
  }
  close_all_files();
  // Schedule record 101 damaged: shown in the program-stop box and left out.
  std::vector<char> b = file_bytes(path("PLXAINT.DAT"));
  b[DataFile::kHeaderSize + 100 * DataFile::slot_size_of(PLXAINT_DECL) + 3] ^= 0x40;
  put_bytes(path("PLXAINT.DAT"), b);
  open_files();
  expect_every_report_the_same("full files");
  ASSERT_FALSE(con.screens.empty());
  EXPECT_NE(screen_text(con.screens[0], 13, 1, 80).find("'DAMAGED RECORD'"), std::string::npos);
}

// A write that fails stops the output there: what went before it was written in order,
// nothing after it, and the run gives the failure's code.
TEST_F(ReportPipelineTest, AFailedWriteStopsTheOutputAndIsReported) {
  char no[16];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(no, sizeof no, "%03d", i);
    add_description(no, "DESCRIPTION");
  }
  const std::string expected = sequential(DSCLIST, ReportOutput::Raw);
  std::string got;
  int blocks = 0;
  const int err = run_report_pipelined(
      DSCLIST, ReportOutput::Raw,
      [&](std::string_view block) {
        if (++blocks == 3) return ENOSPC;
        got.append(block);
        return 0;
      },
      {3, 1024});
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(blocks, 3);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), expected.size());
  EXPECT_EQ(got, expected.substr(0, got.size()));
}

}  // namespace
}  // namespace talloway::testing
