// The batch commands in flat memory: each command's peak resident memory, taken
// from the kernel for the child process, may not grow with the size of the files.
// The same commands run on 20,000 and on 200,000 equipment records and schedules;
// a command that held its rows (a CSV file, the records, their key values) would
// need some 20 MB more for the larger set, and the margin allowed is 12 MB. The
// larger import is also checked record for record: the export of what it loaded is
// the CSV it read, byte for byte (the CSV files cross the reader's block size with
// quoted fields).
#include <cstdio>
#include <string>

#include "batch_fixture.h"

namespace talloway::testing {
namespace {

constexpr long kMarginKib = 12 * 1024;

// CSV files of n equipment records with one schedule each, in the form and order
// export writes them. Written line by line: the test process stays small, since a
// child's peak memory counts what it shared with its parent before it ran the program.
void write_csv(const std::filesystem::path& dir, int n) {
  std::FILE* plx = std::fopen((dir / "PLXAST.csv").c_str(), "wb");
  std::FILE* mnt = std::fopen((dir / "PLXAINT.csv").c_str(), "wb");
  ASSERT_TRUE(plx && mnt);
  std::fputs("MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n", plx);
  std::fputs("MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n", mnt);
  for (int i = 0; i < n; ++i) {
    std::fprintf(plx,
                 "\"E%06d\",\"Bay %d\",\"Pump \"\"%d\"\", left\",\"SN%08d\",\" %d/%02d/%02d\","
                 "\"Supplier %d\",%d.%02d,%d.00,\"\"\r\n",
                 i, i % 40, i, i * 7, 1 + i % 9, 1 + i % 28, 80 + i % 20, i % 300, i % 100000, i % 100,
                 i % 1000);
    std::fprintf(mnt,
                 "\"E%06d\",\"%03d\",\"Pump %d\",\"Service, %d\",%d,2020-%02d-%02d,2021-%02d-%02d,"
                 "%d.%02d,0.00,%d.50\r\n",
                 i, i % 7, i, i % 7, 1 + i % 365, 1 + i % 12, 1 + i % 28, 1 + i % 12, 1 + i % 28,
                 i % 500, i % 100, i % 5000);
  }
  std::fclose(plx);
  std::fclose(mnt);
}

struct CommandRun {
  const char* what;
  std::vector<std::string> args;
};

class MemoryTest : public BatchTest {};

TEST_F(MemoryTest, EveryCommandsPeakMemoryStaysFlatAsTheFilesGrowTenfold) {
  const std::vector<CommandRun> runs = {
      {"import", {"import", "--create", "--keep-next", "../csv"}},
      {"due", {"due", "--date", "2021-06-30"}},
      {"due --csv", {"due", "--date", "2021-06-30", "--csv"}},
      {"report schedules", {"report", "schedules", "--output", "../out.prn"}},
      {"report bylocation", {"report", "bylocation", "--output", "../out.prn"}},
      {"report costs", {"report", "costs", "--output", "../out.prn"}},
      {"export", {"export", "../export"}},
  };
  std::vector<long> peak[2];
  const int sizes[2] = {20000, 200000};
  for (int s = 0; s < 2; ++s) {
    auto base = dir(std::to_string(sizes[s]));
    std::filesystem::create_directories(base / "csv");
    std::filesystem::create_directories(base / "data");
    write_csv(base / "csv", sizes[s]);
    for (const CommandRun& r : runs) {
      // Under AddressSanitizer freed memory is held back (its quarantine) and would
      // read as growth: the child gives it back at once.
      CommandResult res = run_talloway(base / "data", r.args,
                                       {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:"
                                        "thread_local_quarantine_size_kb=0"},
                                       false);
      ASSERT_LE(res.status, 1) << r.what << " on " << sizes[s] << ": " << res.err;
      peak[s].push_back(res.peak_kib);
    }
    if (s == 1) {
      for (const char* f : {"PLXAST.csv", "PLXAINT.csv"})
        EXPECT_TRUE(file_bytes(base / "export" / f) == file_bytes(base / "csv" / f))
            << f << ": the export of the import differs from what was imported";
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::printf("%-18s peak %6ld KiB on 20,000 records, %6ld KiB on 200,000\n", runs[i].what,
                peak[0][i], peak[1][i]);
    EXPECT_LE(peak[1][i], peak[0][i] + kMarginKib) << runs[i].what << " grows with the files";
  }
}

}  // namespace
}  // namespace talloway::testing
