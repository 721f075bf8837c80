// One equipment's maintenance history from a history of 1,000 records and from one
// of 1,000,000 (or N), beside SQLite with an index on the same key (equipment, date
// done). The equipment has the same 40 records in both; the rest belong to other
// equipment on both sides of it in the key. Measured, each the median of 7 runs
// with the spread (min-max):
//   F2 table   HISTTABL driven headlessly: open, PgDn, PgDn, Esc; records read by
//              the table (its own counter) and the time
//   history    the read of `talloway history EQPT`: HST_EQDATNDX backwards from the
//              end of the equipment's range to its start; records read and time
//   SQLite     SELECT ... WHERE mastno = ? ORDER BY dat DESC through the index
//              (mastno, dat); rows stepped, full-scan steps (0: the index served) and time
// Both stores are built in one synced step (one transaction).
//   history_bench [large_count]   (default 1000000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "browse/read_count.h"
#include "browse/tables.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "files/file_engine.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"

using namespace talloway;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;
constexpr int kTargetRecords = 40;
const char* const kTarget = "M500000";

struct Figure {
  long reads = 0;
  long scan = 0;  // SQLite: full-scan steps
  double median = 0, min = 0, max = 0;
};

template <class F>
Figure timed(F run) {
  std::vector<double> ms;
  Figure f;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    run(f);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  f.median = ms[ms.size() / 2];
  f.min = ms.front();
  f.max = ms.back();
  return f;
}

std::string number(long i) {
  char b[32];
  std::snprintf(b, sizeof b, "M%06ld", i);
  return b;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

struct Row {
  std::string mastno, descno, ref;
  std::int32_t dat;
  double cost;
};

// The n records: the target's 40, the others over equipment numbered on both sides.
Row row_of(long i, long n) {
  const std::int32_t base = day_number(1980, 1, 1);
  if (i < kTargetRecords) return {kTarget, i % 2 ? "001" : "002", "T" + std::to_string(i), base + static_cast<std::int32_t>(i) * 90, 10.0 + i};
  long other = (i * 7919) % (n > 1000 ? n / 4 : 250);
  long eq = other * 1000000 / (n > 1000 ? n / 4 : 250);
  if (number(eq) == kTarget) ++eq;
  return {number(eq), "001", "R" + std::to_string(i), base + static_cast<std::int32_t>(i % 7000), 1.0};
}

struct Results {
  Figure table, command, sqlite;
  double build_ours = 0, build_sqlite = 0;
};

Results run(long n) {
  Results res;
  const auto dir = std::filesystem::temp_directory_path() / ("talloway_history_bench_" + std::to_string(n));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  set_data_directory(dir.string());
  reset_shared_variables();
  clear_all_buffers();
  for (ManagedFile* f : ALL_FILES)
    if (f->create() != 0) {
      std::fprintf(stderr, "cannot create %s\n", f->decl().name);
      std::exit(1);
    }
  auto t0 = Clock::now();
  begin_step();
  for (long i = 0; i < n; ++i) {
    Row r = row_of(i, n);
    HISTORY.clear();
    HST.MASTNO = r.mastno;
    HST.MNAME = "MACHINE";
    HST.DESCNO = r.descno;
    HST.MDESC = "OIL CHANGE";
    HST.DAT = r.dat;
    HST.REF = r.ref;
    HST.COST = r.cost;
    HST.PROCDAT = r.dat + 2;
    if (HISTORY.add() != 0) {
      std::fprintf(stderr, "ADD failed at %ld\n", i);
      std::exit(1);
    }
  }
  commit_step();
  res.build_ours = std::chrono::duration<double>(Clock::now() - t0).count();

  // The F2 table: open, two pages on, Esc.
  res.table = timed([&](Figure& f) {
    HeadlessConsole con;
    con.type(KEY_PGDN);
    con.type(KEY_PGDN);
    con.type(KEY_ESC);
    set_console(&con);
    the_screen() = CellScreen{};
    set_current_position(1, 1, 80);
    Str<7> no;
    no = kTarget;
    const std::uint64_t before = browse_records_read();
    HISTTABL(reinterpret_cast<const unsigned char*>(no.bytes.data()));
    f.reads = static_cast<long>(browse_records_read() - before);
    set_console(nullptr);
  });
  // The command's read: the equipment's range backwards, newest first.
  long listed = 0;
  res.command = timed([&](Figure& f) {
    HISTORY.clear();
    HST.MASTNO = kTarget;
    HST.DAT = std::numeric_limits<std::int32_t>::max();
    HISTORY.set_from_buffer(HST_EQDATNDX, std::numeric_limits<std::int32_t>::max());
    f.reads = 0;
    listed = 0;
    while (HISTORY.previous() == 0) {
      ++f.reads;
      if (HST.MASTNO.trimmed() != kTarget) break;
      ++listed;
    }
  });
  if (listed != kTargetRecords) std::fprintf(stderr, "listed %ld, not %d\n", listed, kTargetRecords);
  close_all_files();

  // SQLite, the same rows, an index on the same key.
  sqlite3* db = nullptr;
  const std::string path = (dir / "history.sqlite").string();
  check(sqlite3_open(path.c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), db, "pragma");
  check(sqlite3_exec(db,
                     "CREATE TABLE history(mastno TEXT, mname TEXT, descno TEXT, mdesc TEXT, dat INTEGER,"
                     " ref TEXT, cost REAL, procdat INTEGER);"
                     "CREATE INDEX history_eqdat ON history(mastno, dat);",
                     nullptr, nullptr, nullptr),
        db, "create");
  t0 = Clock::now();
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO history VALUES(?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db, "prepare");
  for (long i = 0; i < n; ++i) {
    Row r = row_of(i, n);
    sqlite3_bind_text(ins, 1, r.mastno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, "MACHINE", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.descno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, "OIL CHANGE", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 5, r.dat);
    sqlite3_bind_text(ins, 6, r.ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 7, r.cost);
    sqlite3_bind_int(ins, 8, r.dat + 2);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  res.build_sqlite = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_stmt* q = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT mastno, mname, descno, mdesc, dat, ref, cost, procdat FROM history"
                           " WHERE mastno = ?1 ORDER BY dat DESC, rowid DESC",
                           -1, &q, nullptr),
        db, "prepare");
  res.sqlite = timed([&](Figure& f) {
    sqlite3_reset(q);
    sqlite3_bind_text(q, 1, kTarget, -1, SQLITE_STATIC);
    f.reads = 0;
    while (sqlite3_step(q) == SQLITE_ROW) ++f.reads;
    f.scan = sqlite3_stmt_status(q, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  });
  sqlite3_finalize(q);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  return res;
}

void line(const char* what, const Figure& a, const Figure& b, bool rows) {
  std::printf("%-12s %8ld %9.3f [%.3f-%.3f] %8ld %9.3f [%.3f-%.3f] %7.2f", what, a.reads, a.median, a.min, a.max,
              b.reads, b.median, b.min, b.max, a.median > 0 ? b.median / a.median : 0);
  if (rows) std::printf("   full-scan steps %ld / %ld", a.scan, b.scan);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const long large = argc > 1 ? std::atol(argv[1]) : 1000000;
  set_today(day_number(1990, 3, 1));
  Results small = run(1000);
  Results big = run(large);
  std::printf("History of one equipment (%d records) in a history of 1,000 vs %ld records\n",
              kTargetRecords, large);
  std::printf("built in one synced step: TALLOWAY %.2f s / %.2f s, SQLite %.2f s / %.2f s\n",
              small.build_ours, big.build_ours, small.build_sqlite, big.build_sqlite);
  std::printf("(reads: records read, or rows stepped; ms: median of %d [min-max]; ratio: big / small)\n", kRuns);
  std::printf("%-12s %8s %27s %8s %27s %7s\n", "", "reads 1k", "ms 1k", "reads big", "ms big", "ratio");
  line("F2 table", small.table, big.table, false);
  line("history", small.command, big.command, false);
  line("SQLite", small.sqlite, big.sqlite, true);
  return 0;
}
