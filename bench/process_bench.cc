// Benchmark of entry processing: N schedules and N entries (default 100,000 each),
// the entries in random schedule order, posted by PROCENTRY on real files, beside
// the same posting in SQLite (entries read in key order, UPDATE of the schedule by
// its primary key, then DELETE of the entry, all in one transaction). Prints
// entries per second and the growth of the resident set while posting. With --pg (or
// TALLOWAY_BENCH_PG, pg_server.h) the same PROCENTRY also runs on the PostgreSQL engine,
// 4096 entries per step, the server's durability settings printed.
//   usage: process_bench [N] [DIR] [--pg]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/fault_env.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "pg/pg_engine.h"
#include "pg_server.h"
#include "process/procentry.h"
#include "screen/console.h"
#include "sqlite_peer.h"

namespace {

using namespace talloway;
using Clock = std::chrono::steady_clock;

// Draws nothing, reports no break and returns from read_key at once, so PROCENTRY can run with no
// terminal and no time goes into waiting for a key.
struct QuietConsole : Console {
  void present(const CellScreen&) override {}
  int read_key() override { return 257; }
  int peek_key() override { return 0; }
  void beep(int) override {}
  bool take_break() override { return false; }
};

struct Entry { int schedule; std::int32_t dat; double cost; };

// Takes the second field of statm, the resident pages, and scales it by the page size: with
// 4096-byte pages, 2500 pages give 2500 * 4 = 10000 KiB. A file that cannot be opened or parsed
// gives 0.
long rss_kb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The zero padding makes text order equal number order up to 999999 (E000009 sorts before
// E000010). Both the TALLOWAY and the SQLite loads take their keys from here, so the two post
// against the same schedules.
std::string mastno(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "E%06d", i);
  return b;
}

// Loads through the shared record buffers MNT and TRN, schedules first, all in a single step, so
// the load does not pay a commit per record. Intervals run from 1 to 365 and start again: i = 364
// gives 365, i = 365 gives 1. The SQLite load repeats these values and must be changed with them.
void fill(int n, const std::vector<Entry>& entries) {
  begin_step();
  for (int i = 0; i < n; ++i) {
    PLXAINT.clear();
    MNT.MASTNO = mastno(i);
    MNT.DESCNO = "001";
    MNT.DYINTERVL = static_cast<std::int16_t>(1 + i % 365);
    MNT.COSTODAT = 10;
    PLXAINT.add();
  }
  for (const Entry& e : entries) {
    TRANS.clear();
    TRN.MASTNO = mastno(e.schedule);
    TRN.DESCNO = "001";
    TRN.DAT = e.dat;
    TRN.COST = e.cost;
    TRANS.add();
  }
  commit_step();
}

// Expects the indexed engine to be selected, which is why run_pg puts it back before returning.
// The files are closed before their directory is removed, so none is still open on a deleted file.
void load_ours(const std::filesystem::path& dir, int n, const std::vector<Entry>& entries) {
  close_all_files();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  set_data_directory(dir.string());
  for (ManagedFile* f : ALL_FILES)
    if (f->open() != 0) f->create();
  fill(n, entries);
}

// The same posting on the PostgreSQL engine, in a fresh database; the seconds of
// PROCENTRY alone. With retry, as on the screens: a retry after a lost connection
// can be offered, so every statement of an open step is kept to be made again.
double run_pg(bench_pg::Server& server, int n, const std::vector<Entry>& entries, long& rss_growth,
              bool retry) {
  close_all_files();
  // The process id keeps two benchmarks running at once on one server out of each other's
  // database. The drop at the end builds the same name again, so the two must stay alike.
  std::string conninfo = server.fresh_database("process_bench_" + std::to_string(getpid()));
  bench_pg::use_pg_engine(conninfo);
  for (ManagedFile* f : ALL_FILES) f->create();
  fill(n, entries);
  // Set only after the load, so that it is in force for the timed posting and not for fill. The
  // handler itself declines every retry.
  if (retry) set_retry_handler([](const FatalReport&) { return false; });
  long before = rss_kb();
  auto t0 = Clock::now();
  PROCENTRY();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  rss_growth = rss_kb() - before;
  set_retry_handler(nullptr);
  // Checked after the clock has stopped: each entry must have left TRANS and be found in HISTORY,
  // or the time printed is not that of a full posting.
  if (TRANS.record_count() != 0 || HISTORY.record_count() != static_cast<long>(entries.size()))
    std::fprintf(stderr, "PostgreSQL: entries left or history short!\n");
  // Closed while the PostgreSQL engine is still selected, then the engine is changed, and only
  // then is the database dropped.
  close_all_files();
  select_file_engine(make_indexed_engine());
  server.drop_database("process_bench_" + std::to_string(getpid()));
  return s;
}

double run_ours(const std::filesystem::path& dir, int n, const std::vector<Entry>& entries,
                int step, long& rss_growth) {
  // Loaded before the step size is set and before the clock starts, so neither the load nor its
  // commit is in the figure.
  load_ours(dir, n, entries);
  FaultEnv sized;  // no faults: the step size only
  sized.set_sizes({.entries_per_step = step});
  // Declared after sized, so it is destroyed first and the environment it was given outlives it.
  ScopedEnv scoped(sized);
  long before = rss_kb();
  auto t0 = Clock::now();
  PROCENTRY();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // The difference of two readings, not a peak: memory taken and given back during the posting
  // does not show, and the figure can be negative.
  rss_growth = rss_kb() - before;
  if (TRANS.record_count() != 0) std::fprintf(stderr, "ours: entries left!\n");
  close_all_files();
  return s;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::exit(1);
  }
}

double run_sqlite(const std::filesystem::path& dir, int n, const std::vector<Entry>& entries,
                  long& rss_growth) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir / "bench.db").c_str(), &db);
  bench::configure_sqlite(db);  // as files_bench has it
  // The UPDATE below changes no column of either sched index, while each DELETE has to take its
  // row out of both trn indexes as well as the table.
  exec(db, "CREATE TABLE sched(mastno TEXT, descno TEXT, name TEXT, mdesc TEXT, dyintervl INT,"
           " last INT, next INT, lascost REAL, period REAL, costodat REAL, PRIMARY KEY(mastno, descno));"
           "CREATE UNIQUE INDEX sched_typ ON sched(descno, mastno);"
           "CREATE TABLE trn(mastno TEXT, mname TEXT, descno TEXT, mdesc TEXT, dat INT, ref TEXT, cost REAL);"
           "CREATE INDEX trn_trn ON trn(mastno, descno); CREATE INDEX trn_ref ON trn(ref);");
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO sched VALUES(?,?,'','',?,0,0,0,0,10)", -1, &ins, nullptr);
  for (int i = 0; i < n; ++i) {
    std::string m = mastno(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, as m is gone at the end of each pass; the
    // literal below lives on and needs no copy.
    sqlite3_bind_text(ins, 1, m.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, "001", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, 1 + i % 365);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_prepare_v2(db, "INSERT INTO trn VALUES(?,'','001','',?,'',?)", -1, &ins, nullptr);
  for (const Entry& e : entries) {
    std::string m = mastno(e.schedule);
    sqlite3_bind_text(ins, 1, m.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, e.dat);
    sqlite3_bind_double(ins, 3, e.cost);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");

  long before = rss_kb();
  auto t0 = Clock::now();
  exec(db, "BEGIN");
  sqlite3_stmt *sel = nullptr, *upd = nullptr, *del = nullptr;
  // Rowid as the last key makes the entries of one schedule come in the order they were inserted,
  // so the last inserted leaves its date and cost in the schedule. The index trn_trn already holds
  // this order, so no sort is needed.
  sqlite3_prepare_v2(db, "SELECT rowid, mastno, descno, dat, cost FROM trn ORDER BY mastno, descno, rowid",
                     -1, &sel, nullptr);
  // Parameters 1 and 2 are each used twice. For schedule E000029 (interval 30, costodat 10), an
  // entry of date 75000 and cost 12.50 gives last 75000, next 75030, lascost 12.50 and costodat
  // 22.50.
  sqlite3_prepare_v2(db, "UPDATE sched SET last=?1, lascost=?2, costodat=costodat+?2, next=?1+dyintervl"
                         " WHERE mastno=?3 AND descno=?4", -1, &upd, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM trn WHERE rowid=?", -1, &del, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW) {
    sqlite3_bind_int(upd, 1, sqlite3_column_int(sel, 3));
    sqlite3_bind_double(upd, 2, sqlite3_column_double(sel, 4));
    sqlite3_bind_text(upd, 3, reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 4, reinterpret_cast<const char*>(sqlite3_column_text(sel, 2)), -1, SQLITE_TRANSIENT);
    sqlite3_step(upd);
    sqlite3_reset(upd);
    // No row changed means no such schedule, and the entry then stays in trn. The row deleted is
    // one the SELECT has already returned, so its walk goes on undisturbed.
    if (sqlite3_changes(db) > 0) {
      sqlite3_bind_int64(del, 1, sqlite3_column_int64(sel, 0));
      sqlite3_step(del);
      sqlite3_reset(del);
    }
  }
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
  sqlite3_finalize(del);
  // Inside the timing, so that SQLite's commit is counted as the step commits of PROCENTRY are.
  exec(db, "COMMIT");
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  rss_growth = rss_kb() - before;
  sqlite3_close(db);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the positional arguments are read, as it takes --pg out of argv:
  // "process_bench --pg 5000" leaves 5000 as argv[1].
  const bool pg = bench_pg::Server::wanted(argc, argv);
  bench_pg::Server server;
  if (pg) server.start_or_exit("process_bench");
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::filesystem::path base = argc > 2 ? std::filesystem::path(argv[2])
                                        : std::filesystem::temp_directory_path() /
                                              ("talloway_process_bench_" + std::to_string(getpid()));
  QuietConsole console;
  set_console(&console);
  // The fixed seed gives the same entries on each run with the same N, so figures of different
  // runs can be compared.
  std::mt19937 rng(42);
  std::printf("entry processing: %d entries against %d schedules (entries in random order)\n", n, n);
  std::printf("durability: ours one fdatasync of the log at every step commit; SQLite %s,\n"
              "  the same set-up as files_bench (ours: data cache up to 128 MiB, key files 64 MiB each)%s\n\n",
              bench::kSqliteConfig, pg ? ("; " + server.settings()).c_str() : "");
  std::printf("%-44s %10s %14s %12s\n", "run", "seconds", "entries/s", "RSS growth");
  for (int size : {n / 10, n}) {
    std::vector<Entry> entries(size);
    // Schedules are drawn with repeats, so some get several entries and others none, but each
    // number is below size and so names a loaded schedule. Dates run from 70000 to 99999, costs
    // from 0.00 to 999.99.
    for (auto& e : entries)
      e = {static_cast<int>(rng() % size), static_cast<std::int32_t>(70000 + rng() % 30000),
           static_cast<double>(rng() % 100000) / 100.0};
    long g1 = 0, g2 = 0, g3 = 0;
    double ours = run_ours(base / "ours", size, entries, 4096, g1);
    // 1 << 30 is far above the default 100,000 entries, so the step never fills and the whole
    // posting is one step.
    double ours_one = run_ours(base / "ours", size, entries, 1 << 30, g2);
    double lite = run_sqlite(base / "sqlite", size, entries, g3);
    long g4 = 0, g5 = 0;
    double on_pg = pg ? run_pg(server, size, entries, g4, false) : 0;
    double on_pg_kept = pg ? run_pg(server, size, entries, g5, true) : 0;
    auto row = [&](const char* what, double s, long g) {
      std::printf("%-44s %10.3f %14.0f %9ld KiB\n", what, s, size / s, g);
    };
    std::printf("-- %d entries\n", size);
    row("TALLOWAY PROCENTRY, 4096 entries per step", ours, g1);
    row("TALLOWAY PROCENTRY, one step", ours_one, g2);
    row("SQLite UPDATE + DELETE, one transaction", lite, g3);
    if (pg) row("TALLOWAY PROCENTRY on PostgreSQL, 4096 per step", on_pg, g4);
    if (pg) row("  the same as on the screens (kept for a retry)", on_pg_kept, g5);
    // SQLite's seconds over ours, so above 1 means ours was faster: 2.0 s against 0.5 s prints
    // 4.00x.
    std::printf("speed-up over SQLite: %.2fx (4096 per step), %.2fx (one step)\n\n", lite / ours,
                lite / ours_one);
  }
  std::filesystem::remove_all(base);
  return 0;
}
