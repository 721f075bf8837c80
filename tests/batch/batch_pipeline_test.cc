// export and due make their lines on worker threads beside the reading: the bytes
// must be those the program writes on its one thread (a child kept to one processor
// runs without workers), over many batches, with the awkward values; a stop half way
// (a damaged record) leaves whole lines only, and a failed write fails the command.
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "batch_fixture.h"
#include "base/date.h"
#include "files/data_file.h"
#include "files/transaction.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Keeps this process, and so the children it starts, to one processor while alive.
class OneProcessorHere {
 public:
  OneProcessorHere() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessorHere() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

int usable_processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

const std::int32_t kPipelineDueBy = chrono_day(2030, 1, 1);

// n equipment records and n schedules whose fields cycle through the values that
// the line makers treat apart: quotes and commas, code page 437 letters (0x82 e acute,
// 0x81 u umlaut, 0xE1 sharp s), empty and full-width text, money that is whole cents
// and that is not, negative and large, no date and the first and last days.
void fill_many_awkward(const std::filesystem::path& d, int n, bool all_due = false) {
  static const char* const kTexts[] = {"",        "Plain",      "Caf\x82, \"Bar\"", "M\x81hle",
                                       "Stra\xE1" "e", "a\"\"b",      "12345678901234567890", " lead"};
  static const double kMoney[] = {0, -0.01, 0.1 + 0.2, 1e15 + 0.125, 12.5, -1234.56, 0.005, 99999.99};
  const std::int32_t kDays[] = {0, kFirstDayNumber, kLastDayNumber, kPipelineDueBy, kPipelineDueBy + 1, chrono_day(1999, 12, 31)};
  open_files_in(d);
  begin_transaction();  // one sync for all of them
  for (int i = 0; i < n; ++i) {
    char no[16];
    std::snprintf(no, sizeof no, "E%05d", i);
    const std::string text = kTexts[i % 8];
    add_record(Equipment{no, text.substr(0, 10), kTexts[(i / 8) % 8], text.substr(0, 15),
                         i % 3 == 0 ? "" : " 3/15/89", kTexts[(i + 3) % 8], kMoney[i % 8],
                         kMoney[(i / 8) % 8], kTexts[(i + 5) % 8]});
    add_record(Schedule{.mastno = no, .descno = std::to_string(i % 1000), .name = kTexts[(i + 1) % 8],
                        .mdesc = kTexts[(i / 3) % 8], .interval = i % 400 - 30,
                        .last = kDays[(i / 6) % 6], .next = all_due || i % 4 != 0 ? kPipelineDueBy - i % 300 : kDays[(i / 4) % 6],
                        .lascost = kMoney[(i / 3) % 8], .period = kMoney[i % 8], .costodat = kMoney[(i + 2) % 8]});
  }
  ASSERT_EQ(commit_transaction(), 0);
  close_all_files();
}

struct PipelinedRun {
  int status;
  std::string out, err;
  std::vector<std::string> files;  // export's CSVs, in BATCH_FILES order
};

PipelinedRun run_pipelined(const std::filesystem::path& data, const std::filesystem::path& csv,
                   const std::vector<std::string>& args) {
  std::filesystem::remove_all(csv);
  CommandResult r = run_talloway(data, args);
  PipelinedRun o{r.status, r.out, r.err, {}};
  if (args[0] == "export")
    for (const char* name : {"PLXAST", "PLXAINT", "TRANS", "DESCFIL", "LOCATES", "HISTORY"})
      o.files.push_back(file_text(csv / (std::string(name) + ".csv")));
  return o;
}

class PipelinedOutputTest : public BatchTest {};

TEST_F(PipelinedOutputTest, ExportAndDueWriteTheBytesOfTheOneThreadRun) {
  if (usable_processors() < 2) GTEST_SKIP() << "one processor: there are no workers to compare with";
  auto data = dir("data"), csv = dir_ / "csv";
  fill_many_awkward(data, 20000);
  const std::string by = "2030-01-01";
  const std::vector<std::vector<std::string>> commands = {
      {"export", csv.string()},
      {"due", "--date", by},
      {"due", "--date", by, "--csv"},
      {"due", "--date", by, "--json"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 3 ? " " + args[3] : ""));
    PipelinedRun alone;
    {
      OneProcessorHere one;
      alone = run_pipelined(data, csv, args);
    }
    const PipelinedRun side_by_side = run_pipelined(data, csv, args);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(side_by_side.status, alone.status) << side_by_side.err;
    EXPECT_EQ(side_by_side.err, alone.err);
    // Compared whole, but a difference is shown by its first differing line.
    EXPECT_TRUE(side_by_side.out == alone.out) << "stdout differs at byte "
        << std::mismatch(side_by_side.out.begin(), side_by_side.out.end(), alone.out.begin(), alone.out.end())
                   .first - side_by_side.out.begin();
    ASSERT_EQ(side_by_side.files.size(), alone.files.size());
    for (std::size_t i = 0; i < alone.files.size(); ++i) EXPECT_TRUE(side_by_side.files[i] == alone.files[i]) << i;
    if (args[0] == "export") {
      // Every record made it, in key order (the MASTNO of line k is E0000k-1).
      const std::string& plx = side_by_side.files[0];
      EXPECT_EQ(std::count(plx.begin(), plx.end(), '\n'), 20001);
      EXPECT_NE(plx.find("\r\n\"E19999\","), std::string::npos);
    } else {
      EXPECT_GT(std::count(side_by_side.out.begin(), side_by_side.out.end(), '\n'), 15000);  // many batches
    }
  }
}

// A damaged record far into the file stops the command there: what was written is
// every line before it, whole, and nothing after (no projected cost); export leaves
// no file behind, not even under its temporary names.
TEST_F(PipelinedOutputTest, ADamagedRecordHalfWayLeavesWholeLinesOnly) {
  auto data = dir("data"), csv = dir_ / "csv";
  fill_many_awkward(data, 15000, true);
  const std::vector<std::string> due_csv = {"due", "--date", "2030-01-01", "--csv"};
  const std::vector<std::string> due_text = {"due", "--date", "2030-01-01"};
  const PipelinedRun whole_csv = run_pipelined(data, csv, due_csv), whole_text = run_pipelined(data, csv, due_text);
  ASSERT_EQ(whole_csv.status, 0) << whole_csv.err;
  const auto first_lines = [](const std::string& s, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
    return s.substr(0, at);
  };
  const int damaged = 12001;  // the record number; the records are in key order
  for (const char* file : {"PLXAINT.DAT", "PLXAST.DAT"}) {
    SCOPED_TRACE(file);
    const FileDecl& decl = std::string(file) == "PLXAST.DAT" ? PLXAST_DECL : PLXAINT_DECL;
    const std::vector<char> before = file_bytes(data / file);
    std::vector<char> b = before;
    b[DataFile::kHeaderSize + DataFile::slot_size_of(decl) * (damaged - 1) + 3] ^= 0x20;
    put_bytes(data / file, b);
    const std::string where = std::string(file) + " record " + std::to_string(damaged) + ": DAMAGED RECORD";
    PipelinedRun e = run_pipelined(data, csv, {"export", csv.string()});
    EXPECT_EQ(e.status, 2);
    EXPECT_NE(e.err.find(where), std::string::npos) << e.err;
    EXPECT_TRUE(std::filesystem::is_empty(csv)) << "export left files in its directory";
    if (decl.name == PLXAINT_DECL.name) {
      PipelinedRun c = run_pipelined(data, csv, due_csv);
      EXPECT_EQ(c.status, 2);
      EXPECT_NE(c.err.find(where), std::string::npos) << c.err;
      EXPECT_TRUE(c.out == first_lines(whole_csv.out, damaged)) << c.out.size();  // the header and 12000 rows
      PipelinedRun t = run_pipelined(data, csv, due_text);
      EXPECT_EQ(t.status, 2);
      EXPECT_TRUE(t.out == first_lines(whole_text.out, damaged - 1)) << t.out.size();
    }
    put_bytes(data / file, before);
  }
}

// PipelinedRun that cannot be written fails the command with its message, in every form.
TEST_F(PipelinedOutputTest, AListThatCannotBeWrittenFailsTheCommand) {
  auto data = dir("data");
  fill_many_awkward(data, 3000);
  for (const char* form : {"", "--csv", "--json"}) {
    SCOPED_TRACE(form);
    std::string command = std::string(TALLOWAY_BINARY) + " --data-dir " + data.string() +
                          " due --date 2030-01-01 " + form + " >/dev/full 2>" + (dir_ / "err").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(file_text(dir_ / "err").find("talloway due: cannot write the list"), std::string::npos);
  }
}

}  // namespace
}  // namespace talloway::testing
