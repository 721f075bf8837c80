// Several users at once on PostgreSQL: W processes (default 8) for S seconds each
// (default 10) doing a technician's and a manager's mix of work on one database:
// adding maintenance entries, changing schedules, paging a table of schedules in key
// order (20 rows a page, keyset conditions on the bytea key and the row number, never
// OFFSET) and processing entries (each entry posted to its schedule, written to the
// history and deleted, 50 at a time in one transaction, entries another process is
// posting passed over). Run ROUNDS times (default 3) on a fresh database; prints the
// operations per second of each kind, the median and 99th-percentile page-move
// latency, each as the median of the rounds with their spread, and after each round
// a check that every entry added was posted exactly once (history rows = entries
// added = postings counted on the schedules, no entry left, none twice).
//
// The work is done twice each round. First by the program's half: every process the
// program's own file manager on its PostgreSQL engine (pg/) with the program's
// procedures: an entry added to TRANS, a schedule of PLXAINT read and its interval
// changed by PUT (read again and written again when another user changed it since:
// code 90), a page of 20 schedules read as a table reads it (SET from the last row
// shown, then NEXT), and PROCENTRY posting every entry there (50 entries a step);
// afterwards one more PROCENTRY posts what is left, and every entry must be in the
// history once (its reference unique), the schedules' costs to date (each entry costs
// 1.00) must sum to the entries added, and TRANS must be empty. Then the same work
// written directly in SQL: the floor the program's engine is set beside. The server is the throw-away cluster of
// scripts/pg_cluster.sh (started and removed by the benchmark), or the one named in
// TALLOWAY_BENCH_PG (a key=value connection string); fsync and synchronous commit are on, as a user's server has them.
//   usage: multiuser_bench [WORKERS] [SECONDS] [ROUNDS]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fault_env.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "pg_server.h"
#include "process/procentry.h"
#include "screen/console.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEquipment = 2000;  // two schedules each
constexpr int kPage = 20;
constexpr int kPostBatch = 50;

// The server of the run (stopped on the way out of the main process when this run
// started it).
bench_pg::Server* g_server = nullptr;

void stop_own_server() {
  if (g_server) g_server->stop();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "multiuser_bench: %s\n", what.c_str());
  stop_own_server();
  std::exit(1);
}

PGconn* connect(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) die(std::string("cannot connect: ") + PQerrorMessage(c));
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

// Runs a statement; false (with the message kept) when the server refused it.
bool exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {},
          std::vector<std::vector<std::string>>* rows = nullptr) {
  std::vector<const char*> v;
  for (const std::string& p : params) v.push_back(p.c_str());
  PGresult* r = v.empty() ? PQexec(c, sql.c_str())  // may hold several statements
                          : PQexecParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                                         nullptr, nullptr, 0);
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (ok && rows != nullptr) {
    rows->clear();
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
      rows->push_back(std::move(row));
    }
  }
  PQclear(r);
  return ok;
}

void must(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {},
          std::vector<std::vector<std::string>>* rows = nullptr) {
  if (!exec(c, sql, params, rows)) die(sql + ": " + PQerrorMessage(c));
}

std::string scalar(PGconn* c, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  must(c, sql, {}, &rows);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

void make_schema(PGconn* c) {
  must(c,
       "CREATE TABLE schedule (recno integer PRIMARY KEY, mastno text NOT NULL, descno text NOT NULL,"
       " k bytea NOT NULL, interval_days integer NOT NULL, last_done date, posted integer NOT NULL,"
       " UNIQUE (mastno, descno));"
       "CREATE INDEX schedule_k ON schedule (k, recno);"
       "CREATE TABLE entry (recno bigserial PRIMARY KEY, schedule integer NOT NULL, dat date NOT NULL,"
       " cost double precision NOT NULL);"
       "CREATE TABLE history (entry bigint PRIMARY KEY, schedule integer NOT NULL, dat date NOT NULL,"
       " cost double precision NOT NULL);");
  must(c,
       "INSERT INTO schedule SELECT n, 'E' || lpad((n / 2)::text, 6, '0'), 'D' || (n % 2),"
       " convert_to('E' || lpad((n / 2)::text, 6, '0') || 'D' || (n % 2), 'UTF8'), 30, NULL, 0"
       " FROM generate_series(0, " + std::to_string(2 * kEquipment - 1) + ") AS n");
  must(c, "ANALYZE");
}

struct Tally {
  long added = 0, changed = 0, pages = 0, batches = 0, posted = 0, retries = 0;
};

// One process's share: the mix until the deadline. Page-move latencies (microseconds)
// are written after the tally.
void worker(const std::string& conninfo, int id, double seconds, int out_fd) {
  PGconn* c = connect(conninfo);
  std::mt19937 rng(1234 + id);
  std::uniform_int_distribution<int> sched(0, 2 * kEquipment - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  Tally t;
  std::vector<std::int32_t> lat;
  std::string page_k = "\\x", page_recno = "-1";
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::vector<std::string>> rows;
  while (Clock::now() < end) {
    int k = kind(rng);
    if (k < 4) {  // add an entry
      must(c, "INSERT INTO entry (schedule, dat, cost) VALUES ($1, DATE '2026-01-01' + $2::integer, $3)",
           {std::to_string(sched(rng)), std::to_string(static_cast<int>(rng() % 365)),
            std::to_string(static_cast<int>(rng() % 10000) / 100.0)});
      ++t.added;
    } else if (k < 6) {  // change a schedule's interval
      must(c, "UPDATE schedule SET interval_days = $2 WHERE recno = $1",
           {std::to_string(sched(rng)), std::to_string(7 + static_cast<int>(rng() % 358))});
      ++t.changed;
    } else if (k < 9) {  // the next page of the table, from the last row shown
      auto t0 = Clock::now();
      must(c,
           "SELECT recno, mastno, descno, interval_days, last_done, k FROM schedule"
           " WHERE (k, recno) > ($1::bytea, $2::integer) ORDER BY k, recno LIMIT " +
               std::to_string(kPage),
           {page_k, page_recno}, &rows);
      lat.push_back(static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
      ++t.pages;
      if (static_cast<int>(rows.size()) < kPage) {
        page_k = "\\x";
        page_recno = "-1";
      } else {
        page_recno = rows.back()[0];
        page_k = rows.back()[5];
      }
    } else {  // process a batch of entries
      must(c, "BEGIN");
      bool ok = exec(c,
                     "WITH e AS (DELETE FROM entry WHERE recno IN (SELECT recno FROM entry ORDER BY recno"
                     " LIMIT " + std::to_string(kPostBatch) + " FOR UPDATE SKIP LOCKED) RETURNING *),"
                     " h AS (INSERT INTO history SELECT recno, schedule, dat, cost FROM e),"
                     " s AS (SELECT schedule, count(*) AS n, max(dat) AS d FROM e GROUP BY schedule)"
                     " UPDATE schedule SET posted = posted + s.n,"
                     " last_done = greatest(last_done, s.d) FROM s WHERE schedule.recno = s.schedule"
                     " RETURNING s.n",
                     {}, &rows);
      if (ok && exec(c, "COMMIT")) {
        for (auto& r : rows) t.posted += std::stol(r[0]);
        ++t.batches;
      } else {
        exec(c, "ROLLBACK");  // a deadlock on the schedules with another poster: again later
        ++t.retries;
      }
    }
  }
  PQfinish(c);
  long n = static_cast<long>(lat.size());
  if (write(out_fd, &t, sizeof t) != sizeof t || write(out_fd, &n, sizeof n) != sizeof n ||
      write(out_fd, lat.data(), lat.size() * sizeof lat[0]) != static_cast<ssize_t>(lat.size() * sizeof lat[0])) {
    _exit(2);
  }
  _exit(0);
}

// ---- the program's half -------------------------------------------------------

struct QuietConsole : talloway::Console {
  void present(const talloway::CellScreen&) override {}
  int read_key() override { return 257; }
  int peek_key() override { return 0; }
  void beep(int) override {}
  bool take_break() override { return false; }
};

std::string mast_of(int schedule) {
  char b[16];
  std::snprintf(b, sizeof b, "E%06d", schedule / 2);
  return b;
}
const char* desc_of(int schedule) { return schedule % 2 ? "002" : "001"; }

void make_program_files(const std::string& conninfo) {
  using namespace talloway;
  bench_pg::use_pg_engine(conninfo);
  for (ManagedFile* f : ALL_FILES)
    if (f->create() != 0) die(std::string("cannot create ") + f->decl().name);
  begin_step();
  for (int i = 0; i < 2 * kEquipment; ++i) {
    PLXAINT.clear();
    MNT.MASTNO = mast_of(i);
    MNT.DESCNO = desc_of(i);
    MNT.NAME = "EQUIPMENT " + std::to_string(i / 2);
    MNT.MDESC = "SERVICE";
    MNT.DYINTERVL = 30;
    if (PLXAINT.add() != 0) die("cannot add a schedule");
  }
  commit_step();
  close_all_files();
  select_file_engine(make_indexed_engine());  // no connection crosses a fork
}

// The program's share of one process: the mix through the file manager.
void program_worker(const std::string& conninfo, int id, double seconds, int out_fd) {
  using namespace talloway;
  bench_pg::use_pg_engine(conninfo);
  QuietConsole console;
  set_console(&console);
  FaultEnv sized;  // no faults: the step size only
  sized.set_sizes({.entries_per_step = kPostBatch});
  ScopedEnv scoped(sized);
  for (ManagedFile* f : ALL_FILES)
    if (f->open() != 0) _exit(3);
  std::mt19937 rng(4321 + id);
  std::uniform_int_distribution<int> sched(0, 2 * kEquipment - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  Tally t;
  std::vector<std::int32_t> lat;
  std::string page_mast;  // the page's last row, empty: the first page next
  std::string page_desc;
  std::int32_t page_recno = 0;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    int k = kind(rng);
    if (k < 4) {  // add an entry
      int s = sched(rng);
      TRANS.clear();
      TRN.MASTNO = mast_of(s);
      TRN.DESCNO = desc_of(s);
      TRN.MNAME = "EQUIPMENT " + std::to_string(s / 2);
      TRN.MDESC = "SERVICE";
      TRN.DAT = 82000 + static_cast<std::int32_t>(rng() % 365);
      TRN.REF = "W" + std::to_string(id) + "-" + std::to_string(t.added);
      TRN.COST = 1.0;
      if (TRANS.add() != 0) _exit(4);
      ++t.added;
    } else if (k < 6) {  // change a schedule's interval, again when someone changed it first
      std::int32_t n = 1 + sched(rng);
      for (;;) {
        if (PLXAINT.get(n) != 0) _exit(5);
        MNT.DYINTERVL = static_cast<std::int16_t>(7 + rng() % 358);
        int code = PLXAINT.put();
        if (code == 0) break;
        if (code != kChangedByAnotherUser) _exit(6);
        ++t.retries;
      }
      ++t.changed;
    } else if (k < 9) {  // the next page of the table, from its last row
      auto t0 = Clock::now();
      if (page_mast.empty()) {
        PLXAINT.set(MNT_MASTNDX);
      } else {
        MNT.MASTNO = page_mast;
        MNT.DESCNO = page_desc;
        PLXAINT.set_from_buffer(MNT_MASTNDX, page_recno + 1);
      }
      int rows = 0;
      while (rows < kPage && !PLXAINT.eof() && PLXAINT.next() == 0) ++rows;
      lat.push_back(static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
      ++t.pages;
      if (rows < kPage) {
        page_mast.clear();
      } else {
        page_mast = MNT.MASTNO.trimmed();
        page_desc = MNT.DESCNO.trimmed();
        page_recno = PLXAINT.pointer();
      }
    } else {  // process the entries
      PROCENTRY();
      ++t.batches;
    }
  }
  close_all_files();
  long n = static_cast<long>(lat.size());
  if (write(out_fd, &t, sizeof t) != sizeof t || write(out_fd, &n, sizeof n) != sizeof n ||
      write(out_fd, lat.data(), lat.size() * sizeof lat[0]) != static_cast<ssize_t>(lat.size() * sizeof lat[0])) {
    _exit(2);
  }
  _exit(0);
}

bool read_all(int fd, void* p, size_t n) {
  char* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

struct Round {
  double add_s, change_s, page_s, post_s, all_s, p50_ms, p99_ms;
  bool sound;
};

Round run_round(const std::string& server, int workers, double seconds, int round, bool program) {
  std::string db = "multiuser_bench_" + std::to_string(getpid()) + "_" + std::to_string(round) +
                   (program ? "_program" : "");
  PGconn* admin = connect(server);
  must(admin, "CREATE DATABASE " + db);
  std::string conninfo = server + " dbname=" + db;
  if (program) make_program_files(conninfo);
  PGconn* c = connect(conninfo);
  if (!program) make_schema(c);

  std::vector<int> fds;
  std::vector<pid_t> pids;
  auto t0 = Clock::now();
  for (int i = 0; i < workers; ++i) {
    int p[2];
    if (pipe(p) != 0) die("pipe");
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      close(p[0]);
      if (program) program_worker(conninfo, round * 100 + i, seconds, p[1]);
      worker(conninfo, round * 100 + i, seconds, p[1]);
    }
    close(p[1]);
    fds.push_back(p[0]);
    pids.push_back(pid);
  }
  Tally sum;
  std::vector<std::int32_t> lat;
  for (int i = 0; i < workers; ++i) {
    Tally t;
    long n = 0;
    if (!read_all(fds[i], &t, sizeof t) || !read_all(fds[i], &n, sizeof n)) die("a worker failed");
    std::vector<std::int32_t> l(static_cast<size_t>(n));
    if (!read_all(fds[i], l.data(), l.size() * sizeof l[0])) die("a worker failed");
    lat.insert(lat.end(), l.begin(), l.end());
    close(fds[i]);
    int status = 0;
    waitpid(pids[i], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a worker failed");
    sum.added += t.added;
    sum.changed += t.changed;
    sum.pages += t.pages;
    sum.batches += t.batches;
    sum.posted += t.posted;
    sum.retries += t.retries;
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  bool sound = true;
  if (program) {
    // Posted while running: what the history holds now. Then the rest, by one user,
    // and the check: each entry in the history once, its cost in its schedule once.
    sum.posted = std::stol(scalar(c, "SELECT count(*) FROM history"));
    bench_pg::use_pg_engine(conninfo);
    QuietConsole console;
    talloway::set_console(&console);
    for (talloway::ManagedFile* f : talloway::ALL_FILES)
      if (f->open() != 0) die("cannot open the files");
    talloway::PROCENTRY();
    talloway::close_all_files();
    talloway::select_file_engine(talloway::make_indexed_engine());
    long history = std::stol(scalar(c, "SELECT count(*) FROM history"));
    long distinct = std::stol(scalar(c, "SELECT count(DISTINCT ref) FROM history"));
    double costs = std::stod(scalar(c, "SELECT sum(costodat) FROM plxaint"));
    long left = std::stol(scalar(c, "SELECT count(*) FROM trans"));
    sound = history == sum.added && distinct == history && costs == static_cast<double>(sum.added) && left == 0;
    std::printf("  round %d: %ld added, %ld posted while running + %ld after, %ld history rows (%ld distinct),"
                " schedules' costs to date %.2f, %ld left, %ld changes written again after another user's: %s\n",
                round + 1, sum.added, sum.posted, history - sum.posted, history, distinct, costs, left, sum.retries,
                sound ? "nothing lost, nothing posted twice" : "MISMATCH");
  }

  // What is left is posted now, by one user; then every entry must have been posted
  // once: as many history rows as entries added, the schedules' counts summing to it.
  long drained = 0;
  for (; !program;) {
    std::vector<std::vector<std::string>> rows;
    must(c,
         "WITH e AS (DELETE FROM entry WHERE recno IN (SELECT recno FROM entry ORDER BY recno LIMIT 1000)"
         " RETURNING *), h AS (INSERT INTO history SELECT recno, schedule, dat, cost FROM e),"
         " s AS (SELECT schedule, count(*) AS n FROM e GROUP BY schedule)"
         " UPDATE schedule SET posted = posted + s.n FROM s WHERE schedule.recno = s.schedule RETURNING s.n",
         {}, &rows);
    if (rows.empty()) break;
    for (auto& r : rows) drained += std::stol(r[0]);
  }
  if (!program) {
  long history = std::stol(scalar(c, "SELECT count(*) FROM history"));
  long distinct = std::stol(scalar(c, "SELECT count(DISTINCT entry) FROM history"));
  long counted = std::stol(scalar(c, "SELECT sum(posted) FROM schedule"));
  long left = std::stol(scalar(c, "SELECT count(*) FROM entry"));
  sound = history == sum.added && distinct == history && counted == sum.added && left == 0 &&
               sum.posted + drained == sum.added;
  std::printf("  round %d: %ld added, %ld posted while running + %ld after, %ld history rows (%ld distinct),"
              " schedules count %ld, %ld left, %ld batches retried: %s\n",
              round + 1, sum.added, sum.posted, drained, history, distinct, counted, left, sum.retries,
              sound ? "nothing lost, nothing posted twice" : "MISMATCH");
  }
  PQfinish(c);
  must(admin, "DROP DATABASE " + db + " WITH (FORCE)");
  PQfinish(admin);

  std::sort(lat.begin(), lat.end());
  auto pct = [&](double q) {
    return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<size_t>(q * lat.size()))] / 1000.0;
  };
  long all = sum.added + sum.changed + sum.pages + sum.batches;
  return {sum.added / wall, sum.changed / wall, sum.pages / wall, sum.posted / wall, all / wall,
          pct(0.50), pct(0.99), sound};
}

void line(const char* what, const char* unit, std::vector<Round>& rounds, double Round::*field) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(r.*field);
  std::sort(v.begin(), v.end());
  std::printf("  %-34s %10.2f %-6s (%.2f-%.2f)\n", what, v[v.size() / 2], unit, v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  int workers = argc > 1 ? std::atoi(argv[1]) : 8;
  double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (workers < 1 || seconds <= 0 || rounds < 1) die("usage: multiuser_bench [WORKERS] [SECONDS] [ROUNDS]");

  bench_pg::Server pg;
  g_server = &pg;
  std::string why;
  if (!pg.start(why)) die(why);
  const std::string server = pg.conninfo();
  std::printf("several users at once: %d processes for %.0f s, %d rounds, %s\n", workers, seconds, rounds,
              pg.settings().c_str());
  std::printf("mix: 40%% add entry, 20%% change schedule, 30%% page move (%d rows), 10%% process (%d entries"
              " a step or batch), %d schedules\n",
              kPage, kPostBatch, 2 * kEquipment);
  bool sound = true;
  for (bool program : {true, false}) {
    std::printf("%s\n", program ? "the program: its file manager on the PostgreSQL engine, its PROCENTRY"
                                : "the same work in SQL through libpq:");
    std::vector<Round> rs;
    for (int r = 0; r < rounds; ++r) {
      rs.push_back(run_round(server, workers, seconds, r, program));
      sound = sound && rs.back().sound;
    }
    std::printf("  median of %d rounds (least-most):\n", rounds);
    line(program ? "operations (a PROCENTRY run is one)" : "operations (a batch posted is one)", "/s", rs,
         &Round::all_s);
    line("entries added", "/s", rs, &Round::add_s);
    line("schedules changed", "/s", rs, &Round::change_s);
    line("page moves", "/s", rs, &Round::page_s);
    line("entries posted while running", "/s", rs, &Round::post_s);
    line("page move latency, median", "ms", rs, &Round::p50_ms);
    line("page move latency, 99th percentile", "ms", rs, &Round::p99_ms);
  }
  stop_own_server();
  return sound ? 0 : 1;
}
