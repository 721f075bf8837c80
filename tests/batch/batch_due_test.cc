// `talloway due`: the forward due rule, MNT_MASTNDX order checked against SQLite,
// the text and CSV forms, and the exit statuses 0, 1 and 2.
#include <sqlite3.h>

#include <random>
#include <sstream>

#include "batch_fixture.h"
#include "base/date.h"
#include "base/picture.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Checks which schedules the due command lists, in what order and form, and with which exit
// status. The tests add schedules through the file manager, close the files, then run the program
// as a child and compare its output. The day comes from TALLOWAY_TODAY or --date, so results don't
// hang on the real clock. The last test loads the same random rows into an in-memory SQLite table
// and takes the expected selection and order from a query.
void add_schedule(const std::string& mastno, const std::string& descno, std::int32_t last,
                  std::int16_t days, std::int32_t next, double lascost) {
  add_record(Schedule{.mastno = mastno, .descno = descno, .name = "Name " + mastno, .mdesc = "Desc " + descno,
                      .interval = days, .last = last, .next = next, .lascost = lascost});
}

// Drops one trailing CR from a line, so text and CSV output split alike. Blank lines inside the
// text stay as empty items, but a final newline adds none, so size() can be compared with header
// plus rows.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

class DueTest : public BatchTest {};

TEST_F(DueTest, YesterdayAndTodayAreDueTomorrowIsNot) {
  auto d = dir("data");
  const std::int32_t today = chrono_day(2026, 12, 20);
  open_files_in(d);
  add_schedule("TOMORROW", "001", 0, 1, today + 1, 1.0);  // 8 characters: cut to 7
  // Last done 31 days before 12/20/26 is 11/19/26, and 30 days on from that is 12/19/26, the dates
  // expected in the first row.
  add_schedule("A1", "001", today - 31, 30, today - 1, 12.5);
  add_schedule("B2", "002", today - 30, 30, today, 0.105);
  add_schedule("C3", "003", 0, 30, 0, 99.0);  // never maintained: no next date
  close_all_files();

  auto r = run_talloway(d, {"due"}, {"TALLOWAY_TODAY=2026-12-20"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 3u) << r.out;
  EXPECT_EQ(l[0], "A1       Name A1               Desc 001              11/19/26    30  12/19/26      12.50 ");
  EXPECT_EQ(l[1].substr(0, 9), "B2       ");
  // 12.50 + 0.105 = 12.605, shown as 12.61. The 1.00 of tomorrow's schedule and the 99.00 of C3
  // are left out.
  EXPECT_EQ(l[2], "PROJECTED COST           12.61   (2 schedules due by 12/20/26)");

  r = run_talloway(d, {"due", "--csv", "--date", "12/21/26"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A due date one day later brings in the third row, while C3 with next 0 stays out. The cost
  // 0.105 keeps its third decimal here, and a last date of 0 gives an empty field.
  EXPECT_EQ(r.out,
            "MASTNO,NAME,MDESC,LAST,DYINTERVL,NEXT,LASCOST\r\n"
            "\"A1\",\"Name A1\",\"Desc 001\",2026-11-19,30,2026-12-19,12.50\r\n"
            "\"B2\",\"Name B2\",\"Desc 002\",2026-11-20,30,2026-12-20,0.105\r\n"
            "\"TOMORRO\",\"Name TOMORROW\",\"Desc 001\",,1,2026-12-21,1.00\r\n");

  // Nothing due by the day before yesterday: status 1; -q prints nothing either way.
  r = run_talloway(d, {"due", "--date=2026-12-18"});
  EXPECT_EQ(r.status, 1);
  r = run_talloway(d, {"due", "-q"}, {"TALLOWAY_TODAY=2026-12-20"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = run_talloway(d, {"due", "-q", "--date", "2026-12-18"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(DueTest, ADueDateBefore1980AlsoListsEverythingAfter1979) {
  auto d = dir("data");
  open_files_in(d);
  add_schedule("NODATE", "001", 0, 10, 0, 1);
  add_schedule("Y1978", "001", 0, 10, chrono_day(1978, 6, 1), 1);
  // The one row left out for 01/01/79: June 1979 is past the due date, yet not after 1979. NODATE
  // and Y1978 pass as on or before the due date, Y1985 as after 1979.
  add_schedule("Y1979", "001", 0, 10, chrono_day(1979, 6, 1), 1);
  add_schedule("Y1985", "001", 0, 10, chrono_day(1985, 6, 1), 1);
  close_all_files();
  auto r = run_talloway(d, {"due", "--csv", "--date", "01/01/79"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 4u) << r.out;
  EXPECT_EQ(l[1].substr(0, 8), "\"NODATE\"");
  EXPECT_EQ(l[2].substr(0, 7), "\"Y1978\"");
  EXPECT_EQ(l[3].substr(0, 7), "\"Y1985\"");
  // After 1979 the lower limit holds: no next date and 1978 are not due.
  r = run_talloway(d, {"due", "--csv", "--date", "1990-01-01"});
  l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[1].substr(0, 7), "\"Y1985\"");
}

TEST_F(DueTest, ErrorsGiveStatusTwo) {
  auto d = dir("data");
  struct Case { std::vector<std::string> args; std::vector<std::string> env; std::string message; };
  // The date cases part three failures: 13/45/90 has the form of a date but names no day,
  // 1700-01-01 is a real day out of range, and "tomorrow" has no date form at all.
  const Case cases[] = {
      {{"due", "--bogus"}, {}, "unknown option '--bogus'"},
      {{"due", "--date"}, {}, "option --date needs a value"},
      {{"due", "--date", "13/45/90"}, {}, "not a calendar date"},
      {{"due", "--date", "1700-01-01"}, {}, "outside 1801-2099"},
      {{"due", "--date", "tomorrow"}, {}, "not a date"},
      {{"due", "extra"}, {}, "too many arguments"},
      {{"due", "--csv=yes"}, {}, "takes no value"},
      {{"due"}, {"TALLOWAY_TODAY=2026-02-30"}, "TALLOWAY_TODAY"},
      {{"frobnicate"}, {}, "unknown command 'frobnicate'"},
  };
  for (const Case& c : cases) {
    auto r = run_talloway(d, c.args, c.env);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(DueTest, OrderAndSelectionAgreeWithSqlite) {
  auto d = dir("data");
  // The fixed seed gives the same rows on each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE s(mastno TEXT, descno TEXT, next INT)", nullptr, nullptr, nullptr);
  open_files_in(d);
  // Both cases of each letter make keys that differ in case alone. There is no quote or comma,
  // which the SQL text and the split at the comma below rely on. The 9 in rng() % 9 is this
  // string's length; change them together.
  const char* alphabet = "aAbBzZ09-";
  int added = 0;
  for (int i = 0; i < 400; ++i) {
    std::string m, ds;
    for (int k = 0, n = 1 + rng() % 7; k < n; ++k) m += alphabet[rng() % 9];
    for (int k = 0, n = 1 + rng() % 3; k < n; ++k) ds += alphabet[rng() % 9];
    // About one in ten has no next date. The others run from 60000 to 79999, on both sides of the
    // 65381 limit.
    std::int32_t next = (rng() % 10 == 0) ? 0 : static_cast<std::int32_t>(60000 + rng() % 20000);
    PLXAINT.clear();
    MNT.MASTNO = m;
    MNT.DESCNO = ds;
    // The CSV has no column for DESCNO, so MDESC carries it into the output for the comparison.
    MNT.MDESC = ds;
    MNT.NEXT = next;
    if (PLXAINT.add() != 0) continue;  // a key taken already, in another case
    ++added;
    std::string sql = "INSERT INTO s VALUES('" + std::string(MNT.MASTNO.view()) + "','" +
                      std::string(MNT.DESCNO.view()) + "'," + std::to_string(next) + ")";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  close_all_files();
  ASSERT_GT(added, 300);
  for (std::int32_t due : {chrono_day(1979, 1, 1), chrono_day(1995, 3, 15)}) {
    // A due date above 65381 takes the range between that limit and itself; an earlier one takes
    // what is on or before it plus what lies past the limit. Sorting by upper() matches a key
    // order that ignores case.
    std::string sql = "SELECT rtrim(mastno) || ',' || rtrim(descno) FROM s WHERE " +
                      std::string(due > 65381 ? "next > 65381 AND next <= ?1" : "next <= ?1 OR next > 65381") +
                      " ORDER BY upper(mastno), upper(descno)";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, due);
    std::vector<std::string> expected;
    while (sqlite3_step(st) == SQLITE_ROW)
      expected.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    ASSERT_FALSE(expected.empty());
    auto r = run_talloway(d, {"due", "--csv", "--date", format_date(due).substr(0)});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each row starts "MASTNO","NAME","MDESC", and MDESC holds the description number.
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      std::size_t comma = expected[i].find(',');
      // NAME was left blank, hence the empty middle field: "A1,09" becomes "A1","","09", with the
      // closing comma.
      std::string prefix = "\"" + expected[i].substr(0, comma) + "\",\"\",\"" +
                           expected[i].substr(comma + 1) + "\",";
      EXPECT_EQ(l[i + 1].substr(0, prefix.size()), prefix) << "row " << i;
    }
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace talloway::testing
