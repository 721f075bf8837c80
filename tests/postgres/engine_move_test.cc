// Moving between the engines: `talloway export` from the indexed files of a data
// directory and `talloway import` into a PostgreSQL database, then back out and into a
// fresh data directory, every one of the six CSV files byte for byte the same at each
// export; the database's tables hold the rows, and no data file is made where the
// PostgreSQL runs start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "pg/pg_engine.h"
#include "support/file_bytes.h"
#include "support/postgres.h"
#include "support/seed.h"
#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;

const char* const kCsvFiles[] = {"PLXAST.csv", "PLXAINT.csv", "TRANS.csv",
                                 "DESCFIL.csv", "LOCATES.csv", "HISTORY.csv"};

class EngineMove : public PgDatabase {
 protected:
  // Runs the program with these arguments (through sh); its exit status, output kept.
  int talloway(const std::string& args) {
    std::string cmd = std::string(TALLOWAY_BINARY) + " " + args + " >" +
                      tmux::shell_quote(path("out.txt").string()) + " 2>&1";
    int st = std::system(cmd.c_str());
    output = file_text(path("out.txt"));
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string db() { return "--db " + tmux::shell_quote(conninfo()); }
  void expect_same_csv(const fs::path& a, const fs::path& b) {
    for (const char* f : kCsvFiles) {
      ASSERT_TRUE(fs::exists(a / f)) << a / f;
      EXPECT_EQ(file_text(a / f), file_text(b / f)) << f << ": " << a << " and " << b;
    }
  }
  std::string output;
};

TEST_F(EngineMove, ExportImportRoundTripsBothWays) {
  fs::create_directories(path("files"));
  set_data_directory(path("files").string());
  create_files();
  // Values the conversion to readable columns could change: letters of code page 437
  // beyond ASCII, leading and inner blanks, cents and a negative amount, no date, the
  // largest amounts the fields hold, a description with a comma and quotes.
  add_record(Location{"Bay \x82" "1"});
  add_record(Location{"  Dock"});
  add_record(Description{"OIL", "Change \"oil\", filter"});
  add_record(Equipment{.mastno = "A100", .location = "Bay \x82" "1", .name = "PUMP \x9a",
                       .serno = "S-1", .purdat = " 1/02/99", .purfm = "ACME", .cost = 1234.56,
                       .depr = -0.01, .other = "x"});
  add_record(Equipment{.mastno = "B200", .location = "  Dock", .name = "Lathe"});
  add_record(Schedule{.mastno = "A100", .descno = "OIL", .name = "PUMP \x9a", .mdesc = "Change",
                      .interval = 30, .last = 81000, .next = 81030, .lascost = 10.05,
                      .period = 99999.99, .costodat = 0.1});
  add_record(Schedule{.mastno = "B200", .descno = "OIL", .name = "Lathe", .interval = 7});
  add_record(Entry{.mastno = "A100", .mname = "PUMP \x9a", .descno = "OIL", .mdesc = "Change",
                   .dat = 81031, .ref = "R1", .cost = 3.3});
  add_record(History{.mastno = "A100", .mname = "PUMP \x9a", .descno = "OIL", .mdesc = "Change",
                     .dat = 81000, .ref = "R0", .cost = 10.05, .procdat = 81001});
  close_all_files();

  ASSERT_EQ(talloway("--data-dir " + tmux::shell_quote(path("files").string()) + " export " +
                     tmux::shell_quote(path("a").string())),
            0)
      << output;
  fs::create_directories(path("run"));
  fs::current_path(path("run"));
  ASSERT_EQ(talloway(db() + " import " + tmux::shell_quote(path("a").string()) + " --create"), 0)
      << output;
  EXPECT_EQ(output.find(conninfo()), std::string::npos) << output;
  ASSERT_EQ(talloway(db() + " export " + tmux::shell_quote(path("b").string())), 0) << output;
  expect_same_csv(path("a"), path("b"));
  EXPECT_TRUE(fs::is_empty(path("run"))) << "files made where the PostgreSQL runs started";

  PgConnection c(conninfo());
  EXPECT_EQ(c.scalar("SELECT count(*) FROM plxast"), "2");
  EXPECT_EQ(c.scalar("SELECT count(*) FROM plxaint"), "2");
  EXPECT_EQ(c.scalar("SELECT count(*) FROM history"), "1");

  fs::create_directories(path("files2"));
  ASSERT_EQ(talloway("--data-dir " + tmux::shell_quote(path("files2").string()) + " import " +
                     tmux::shell_quote(path("b").string()) + " --create"),
            0)
      << output;
  ASSERT_EQ(talloway("--data-dir " + tmux::shell_quote(path("files2").string()) + " export " +
                     tmux::shell_quote(path("c").string())),
            0)
      << output;
  expect_same_csv(path("a"), path("c"));
}

// An import into a database that holds records, while another user adds a record
// with a key value the import also brings: the import's check cannot see the other
// user's record before it is committed, the server then refuses the import's rows,
// and the import fails whole (exit 2, nothing of it kept) instead of reporting rows
// imported that were not.
TEST_F(EngineMove, AnImportMeetingAKeyAnotherUserTookMeanwhileKeepsNothing) {
  std::string why;
  auto engine = make_pg_engine(conninfo(), why);
  ASSERT_TRUE(engine) << why;
  select_file_engine(std::move(engine));
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0);
  add_record(Equipment{.mastno = "A100", .name = "PUMP"});
  close_all_files();
  select_file_engine(make_indexed_engine());
  fs::create_directories(path("b"));
  {
    std::ofstream csv(path("b") / "PLXAST.csv", std::ios::binary);
    csv << "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n"
        << "\"B200\",\"\",\"LATHE\",\"\",\"\",\"\",0.00,0.00,\"\"\r\n"
        << "\"C300\",\"\",\"DRILL\",\"\",\"\",\"\",0.00,0.00,\"\"\r\n";
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {  // the other user: B200 added in a step, committed a moment later
    try {
      auto own = make_pg_engine(conninfo(), why);
      if (!own) _exit(3);
      select_file_engine(std::move(own));
      if (PLXAST.open() != 0) _exit(4);
      begin_step();
      add_record(Equipment{.mastno = "B200", .name = "OTHER USER'S"});
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(5);
      usleep(1500000);
      _exit(commit_step() == 0 ? 0 : 6);
    } catch (...) {
      _exit(9);
    }
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  fs::create_directories(path("run"));
  fs::current_path(path("run"));
  EXPECT_EQ(talloway(db() + " import " + tmux::shell_quote(path("b").string())), 2) << output;
  EXPECT_NE(output.find("nothing was imported"), std::string::npos) << output;
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  PgConnection sql(conninfo());
  EXPECT_EQ(sql.scalar("SELECT string_agg(mastno || ' ' || name, ',' ORDER BY mastno) FROM plxast"),
            "A100 PUMP,B200 OTHER USER'S");
}

}  // namespace
}  // namespace talloway::testing
