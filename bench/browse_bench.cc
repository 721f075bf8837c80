// The equipment table's cost per operation on a large and a small file: builds a
// PLXAST of 1,000,000 records and one of 1,000 (the same key range, so the locator
// jumps land alike), drives MASTFIL headlessly with scripted keys (open, PgDn x100,
// Ctrl+PgDn, Ctrl+PgUp, locator jumps, Down x1000, Ins of a record) and prints, per
// operation, the records the table read and the time, side by side, with the ratio
// of the times. The table holds one page, so both columns should match.
// Beside them, the large file in SQLite (WAL, synchronous=FULL) read as the table
// reads it: each page, row and end a keyset query on the key (never OFFSET), each
// locator jump one from the typed text and the row before it, the Ins one durable
// INSERT. With --pg (or TALLOWAY_BENCH_PG, pg_server.h) the same session also runs on
// the program's PostgreSQL engine (fsync and synchronous_commit as printed), with
// the round trips to the server of each operation and the most for one key.
//   browse_bench [large_count] [--pg]   (default 1000000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browse/read_count.h"
#include "browse/tables.h"
#include "base/clock.h"
#include "base/date.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "files/indexed_file.h"
#include "pg/pg_conn.h"
#include "pg/pg_engine.h"
#include "pg_server.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "screen/window.h"

using namespace talloway;
using Clock = std::chrono::steady_clock;

namespace {

// Notes the time and the table's read count each time a key is read.
class TimedConsole : public HeadlessConsole {
 public:
  struct Mark {
    Clock::time_point at;
    std::uint64_t reads, trips;
  };
  std::vector<Mark> marks;
  int read_key() override {
    marks.push_back({Clock::now(), browse_records_read(), pg::round_trips()});
    return HeadlessConsole::read_key();
  }
};

struct Operation {
  std::string name;
  std::size_t first_key;  // index of its first key in the script
};

struct Result {
  std::string name;
  std::uint64_t reads;      // records read by the whole operation
  std::uint64_t most = 0;   // the most read for one key press of it
  double ms;
  std::uint64_t trips = 0, most_trips = 0;  // round trips to a server: all, the most for one key
};

std::string number(long i) {
  char b[32];
  std::snprintf(b, sizeof b, "E%06ld", i);
  return b;
}

void fill_equipment(long i, long step) {
  PLXAST.clear();
  PLX.MASTNO = number(i * step);
  PLX.NAME = "EQUIPMENT " + std::to_string(i);
  PLX.SERNO = "SN" + std::to_string(i * 7919 % 100000);
  PLX.PURDAT = " 1/15/89";
  PLX.COST = 100.0 + static_cast<double>(i % 1000);
}

// bulk: in one step, as an import loads (on a server, the records go in COPYs).
void build(long count, bool bulk) {
  const long step = 1000000 / count > 0 ? 1000000 / count : 1;
  if (bulk) {
    begin_step();
    PLXAST.load_begin(true);
  }
  for (long i = 0; i < count; ++i) {
    fill_equipment(i, step);
    if (bulk) {
      PLXAST.load_add(static_cast<std::uint32_t>(i + 1));
    } else if (PLXAST.add() != 0) {
      std::fprintf(stderr, "ADD failed at %ld\n", i);
      std::exit(1);
    }
  }
  if (bulk && PLXAST.load_finish(true, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the load failed\n");
    std::exit(1);
  }
  LOCATES.clear();
  LOC.LOCATE = "DOCK";
  LOCATES.add();
  if (bulk) commit_step();
}

// conninfo: the session on the PostgreSQL engine, in that database.
std::vector<Result> drive(long count, double& build_seconds, const std::string& conninfo = "") {
  if (!conninfo.empty()) {
    bench_pg::use_pg_engine(conninfo);
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("talloway_browse_bench_" + std::to_string(count));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  set_data_directory(dir.string());
  reset_shared_variables();
  clear_all_buffers();
  for (ManagedFile* f : ALL_FILES) {
    if (f->create() != 0) {
      std::fprintf(stderr, "cannot create %s in %s\n", f->decl().name, dir.c_str());
      std::exit(1);
    }
  }
  auto b0 = Clock::now();
  build(count, !conninfo.empty());
  build_seconds = std::chrono::duration<double>(Clock::now() - b0).count();

  TimedConsole con;
  std::vector<Operation> ops;
  auto op = [&](const std::string& name) { ops.push_back({name, con.keys_left()}); };
  op("PgDn x100");
  for (int i = 0; i < 100; ++i) con.type(KEY_PGDN);
  op("Ctrl+PgDn");
  con.type(KEY_CTRL_PGDN);
  op("Ctrl+PgUp");
  con.type(KEY_CTRL_PGUP);
  op("locator jumps x10");
  for (const char* text : {"E12345", "E9", "E5", "E00042", "E77", "E314159", "E2", "E999999", "E6", "E4"}) {
    con.type(text[0]);
    con.type_ahead_text(text + 1);
  }
  op("Down x1000");
  for (int i = 0; i < 1000; ++i) con.type(KEY_DOWN);
  op("Ins of a record");
  con.type(KEY_INS);
  con.type_text("ZNEW001");
  con.type(KEY_ENTER);
  con.type_text("NEW EQUIPMENT");
  con.type(KEY_CTRL_ENTER);  // completion pass; the location look-up opens
  con.type(KEY_ENTER);       // picks DOCK
  op("leave");
  con.type(KEY_ESC);

  set_console(&con);
  the_screen() = CellScreen{};
  set_current_position(1, 1, 80);
  const std::uint64_t reads0 = browse_records_read(), trips0 = pg::round_trips();
  const auto t0 = Clock::now();
  MASTFIL();
  const auto t_end = Clock::now();
  const std::uint64_t reads_end = browse_records_read();

  std::vector<Result> out;
  if (con.keys_left() != 0 || con.marks.size() != ops.back().first_key + 1) {
    std::fprintf(stderr, "the session did not follow its script (%zu keys left)\n", con.keys_left());
  }
  const std::uint64_t trips_end = pg::round_trips();
  auto at = [&](std::size_t i) {
    return i < con.marks.size() ? con.marks[i] : TimedConsole::Mark{t_end, reads_end, trips_end};
  };
  const std::uint64_t open_reads = at(0).reads - reads0, open_trips = at(0).trips - trips0;
  out.push_back({"open", open_reads, open_reads, std::chrono::duration<double, std::milli>(at(0).at - t0).count(),
                 open_trips, open_trips});
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    auto a = at(ops[i].first_key), b = at(ops[i + 1].first_key);
    std::uint64_t most = 0, most_trips = 0;
    for (std::size_t k = ops[i].first_key; k < ops[i + 1].first_key; ++k) {
      most = std::max<std::uint64_t>(most, at(k + 1).reads - at(k).reads);
      most_trips = std::max<std::uint64_t>(most_trips, at(k + 1).trips - at(k).trips);
    }
    out.push_back({ops[i].name, b.reads - a.reads, most,
                   std::chrono::duration<double, std::milli>(b.at - a.at).count(), b.trips - a.trips, most_trips});
  }
  PLX.MASTNO = "ZNEW001";
  const bool added = PLXAST.get(PLX_MNTNDX) == 0;
  std::printf("%ld records%s: built in %.1f s; Ins %s the record\n", count,
              conninfo.empty() ? "" : " on PostgreSQL", build_seconds, added ? "added" : "did NOT add");
  close_all_files();
  if (!conninfo.empty()) select_file_engine(make_indexed_engine());
  std::filesystem::remove_all(dir);
  return out;
}

// ---- the peer: the same reads in SQLite, as the table makes them ----------------

void must(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err);
    std::exit(1);
  }
}

struct Lite {
  sqlite3* db = nullptr;
  sqlite3_stmt *after = nullptr, *before = nullptr, *at_or_after = nullptr, *first = nullptr, *last = nullptr;
  std::uint64_t rows = 0;
  std::string last_key;
  // Runs s (its parameters bound), keeps the last row's key; the rows read.
  int run(sqlite3_stmt* s) {
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++n;
      last_key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_reset(s);
    rows += static_cast<std::uint64_t>(n);
    return n;
  }
  int page(sqlite3_stmt* s, const std::string& key, int limit) {
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, limit);
    return run(s);
  }
};

std::vector<Result> lite_session(long count) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "talloway_browse_bench_sqlite";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Lite l;
  sqlite3_open((dir / "bench.db").c_str(), &l.db);
  must(l.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE plxast(mastno TEXT COLLATE NOCASE PRIMARY KEY, location TEXT, name TEXT, serno TEXT,"
             " purdat TEXT, cost REAL) WITHOUT ROWID; BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(l.db, "INSERT INTO plxast VALUES(?, '', ?, ?, ' 1/15/89', ?)", -1, &ins, nullptr);
  const long step = 1000000 / count > 0 ? 1000000 / count : 1;
  for (long i = 0; i < count; ++i) {
    std::string no = number(i * step), name = "EQUIPMENT " + std::to_string(i);
    std::string sn = "SN" + std::to_string(i * 7919 % 100000);
    sqlite3_bind_text(ins, 1, no.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, sn.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 4, 100.0 + static_cast<double>(i % 1000));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  must(l.db, "COMMIT");
  const char* cols = "SELECT mastno, name, serno, purdat, cost FROM plxast ";
  auto prep = [&](const std::string& tail, sqlite3_stmt** s) {
    sqlite3_prepare_v2(l.db, (cols + tail).c_str(), -1, s, nullptr);
  };
  prep("WHERE mastno > ?1 ORDER BY mastno LIMIT ?2", &l.after);
  prep("WHERE mastno < ?1 ORDER BY mastno DESC LIMIT ?2", &l.before);
  prep("WHERE mastno >= ?1 ORDER BY mastno LIMIT ?2", &l.at_or_after);
  prep("WHERE ?1 = ?1 ORDER BY mastno LIMIT ?2", &l.first);
  prep("WHERE ?1 = ?1 ORDER BY mastno DESC LIMIT ?2", &l.last);
  constexpr int kRows = 18;  // the table's page
  std::vector<Result> out;
  auto timed = [&](const std::string& name, const std::function<void()>& f) {
    const std::uint64_t r0 = l.rows;
    const auto t0 = Clock::now();
    f();
    out.push_back({name, l.rows - r0, 0, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()});
  };
  std::string bottom;  // the key of the page's last row
  timed("open", [&] { l.page(l.first, "", kRows); bottom = l.last_key; });
  timed("PgDn x100", [&] {
    for (int i = 0; i < 100; ++i) {
      if (l.page(l.after, bottom, kRows) > 0) bottom = l.last_key;
    }
  });
  timed("Ctrl+PgDn", [&] { l.page(l.last, "", kRows); });
  timed("Ctrl+PgUp", [&] { l.page(l.first, "", kRows); bottom = l.last_key; });
  timed("locator jumps x10", [&] {
    for (const char* text : {"E12345", "E9", "E5", "E00042", "E77", "E314159", "E2", "E999999", "E6", "E4"}) {
      if (l.page(l.at_or_after, text, kRows) == 0) l.page(l.last, "", kRows);
      bottom = l.last_key;
      l.page(l.before, text, 1);
    }
  });
  timed("Down x1000", [&] {
    for (int i = 0; i < 1000; ++i) {
      if (l.page(l.after, bottom, 1) > 0) bottom = l.last_key;
    }
  });
  timed("Ins of a record", [&] { must(l.db, "INSERT INTO plxast VALUES('ZNEW001', 'DOCK', 'NEW EQUIPMENT', '', '', 0)"); });
  timed("leave", [] {});
  for (sqlite3_stmt* s : {l.after, l.before, l.at_or_after, l.first, l.last}) sqlite3_finalize(s);
  sqlite3_close(l.db);
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool want_pg = bench_pg::Server::wanted(argc, argv);
  bench_pg::Server server;
  std::string pg_db;
  if (want_pg) {
    server.start_or_exit("browse_bench");
    pg_db = server.fresh_database("browse_bench_" + std::to_string(getpid()));
  }
  long large = argc > 1 ? std::atol(argv[1]) : 1000000;
  set_today(day_number(1990, 3, 1));
  register_lookup_tables();  // as start-up does: the forms reach the tables through it
  double small_build = 0, large_build = 0, pg_build = 0;
  std::vector<Result> small = drive(1000, small_build);
  std::vector<Result> big = drive(large, large_build);
  std::vector<Result> lite = lite_session(large);
  std::vector<Result> on_pg;
  if (want_pg) on_pg = drive(large, pg_build, pg_db);

  std::printf("\nMASTFIL per operation: 1,000 records vs %ld records\n", large);
  std::printf("(reads: records read by the operation / the most for one key; the small file runs\n"
              " out of records under PgDn x100 and Down x1000, so it reads fewer there)\n");
  std::printf("peer: SQLite, WAL, synchronous=FULL, the same reads as keyset queries on %ld records\n", large);
  if (want_pg)
    std::printf("PostgreSQL: the program's engine on %ld records, %s, a Unix socket;\n"
                "  trips: round trips to the server by the operation / the most for one key\n",
                large, server.settings().c_str());
  std::printf("%-20s %14s %10s %14s %10s %7s %10s", "operation", "reads 1k", "ms 1k", "reads big", "ms big",
              "ratio", "ms SQLite");
  if (want_pg) std::printf(" %10s %12s", "ms PG", "trips PG");
  std::printf("\n");
  auto reads = [](const Result& r) {
    return std::to_string(r.reads) + " / " + std::to_string(r.most);
  };
  for (std::size_t i = 0; i < small.size() && i < big.size(); ++i) {
    double ratio = small[i].ms > 0 ? big[i].ms / small[i].ms : 0;
    std::printf("%-20s %14s %10.3f %14s %10.3f %7.2f %10.3f", small[i].name.c_str(), reads(small[i]).c_str(),
                small[i].ms, reads(big[i]).c_str(), big[i].ms, ratio, i < lite.size() ? lite[i].ms : 0.0);
    if (want_pg && i < on_pg.size())
      std::printf(" %10.3f %12s", on_pg[i].ms,
                  (std::to_string(on_pg[i].trips) + " / " + std::to_string(on_pg[i].most_trips)).c_str());
    std::printf("\n");
  }
  if (want_pg) server.drop_database("browse_bench_" + std::to_string(getpid()));
  return 0;
}
