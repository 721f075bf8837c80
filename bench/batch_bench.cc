// Benchmark of the batch commands on N equipment records and N schedules (default
// 1,000,000 each): import from CSV, `due`, `report schedules` and export, run
// in-process through batch_main on real files; beside SQLite in the same run: the
// sqlite3 shell's .import of the same CSV files into tables with the same indexes,
// and a SELECT ... ORDER BY of the same due rows (stepped and formatted). Prints
// records per second for each and the speed-ups.
//   usage: batch_bench [N] [DIR]   (files given a DIR are left there afterwards)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/indexed_file.h"
#include "shell/batch.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs talloway COMMAND ARGS in dir with standard output sent to /dev/null.
int run_batch(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "talloway");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  talloway::set_data_directory(".");
  std::fflush(stdout);
  int saved = ::dup(1);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  int status = talloway::batch_main(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(devnull);
  fs::current_path(old);
  return status;
}

std::string iso(int day_since_1970) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{day_since_1970}}};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return b;
}

void make_csv(const fs::path& dir, int n) {
  std::mt19937 rng(1);
  std::ofstream plx(dir / "PLXAST.csv", std::ios::binary);
  std::ofstream mnt(dir / "PLXAINT.csv", std::ios::binary);
  plx << "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n";
  mnt << "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n";
  char line[512];
  for (int i = 0; i < n; ++i) {
    unsigned r = rng();
    std::snprintf(line, sizeof line,
                  "\"E%06d\",\"LOC%02u\",\"Machine %d\",\"SN%08u\",\" %u/%02u/%02u\",\"Supplier %u\","
                  "%u.%02u,%u.00,\"\"\r\n",
                  i, r % 50, i, r, 1 + r % 9, 1 + r % 28, 80 + r % 20, r % 300, r % 100000,
                  r % 100, r % 1000);
    plx << line;
    int interval = 1 + static_cast<int>(rng() % 365);
    int last = 7300 + static_cast<int>(rng() % 20000);  // 1990 .. 2044
    std::snprintf(line, sizeof line,
                  "\"E%06d\",\"%03u\",\"Machine %d\",\"Service %u\",%d,%s,%s,%u.%02u,0.00,%u.50\r\n",
                  i, r % 7, i, r % 7, interval, iso(last).c_str(), iso(last + interval).c_str(),
                  r % 500, r % 100, r % 5000);
    mnt << line;
  }
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::exit(1);
  }
}

void sqlite_schema(const fs::path& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  exec(db,
       "PRAGMA journal_mode=WAL;"
       "CREATE TABLE plxast(mastno TEXT COLLATE NOCASE, location TEXT COLLATE NOCASE, name TEXT,"
       " serno TEXT, purdat TEXT, purfm TEXT, cost REAL, depr REAL, other TEXT);"
       "CREATE UNIQUE INDEX plx_mntndx ON plxast(mastno);"
       "CREATE UNIQUE INDEX plx_locndx ON plxast(location, mastno);"
       "CREATE TABLE plxaint(mastno TEXT COLLATE NOCASE, descno TEXT COLLATE NOCASE, name TEXT,"
       " mdesc TEXT, dyintervl INT, last TEXT, next TEXT, lascost REAL, period REAL, costodat REAL);"
       "CREATE UNIQUE INDEX mnt_mastndx ON plxaint(mastno, descno);"
       "CREATE UNIQUE INDEX mnt_typndx ON plxaint(descno, mastno);");
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  fs::path base = argc > 2 ? fs::path(argv[2])
                           : fs::temp_directory_path() / ("talloway_batch_bench_" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "csv");
  fs::create_directories(base / "data");
  fs::create_directories(base / "sqlite");
  std::printf("batch commands: %d equipment records and %d schedules\n", n, n);
  make_csv(base / "csv", n);
  std::printf("durability: ours syncs the import's one step at its commit; SQLite WAL, "
              "synchronous=FULL (the sqlite3 shell's default)\n\n");
  std::printf("%-52s %9s %12s\n", "run", "seconds", "records/s");
  auto row = [&](const char* what, double s, double records) {
    std::printf("%-52s %9.3f %12.0f\n", what, s, records / s);
  };

  auto t0 = Clock::now();
  int st = run_batch(base / "data", {"import", "--create", (base / "csv").string()});
  double ours_import = seconds_since(t0);
  if (st != 0) std::fprintf(stderr, "import failed: %d\n", st);

  sqlite_schema(base / "sqlite" / "bench.db");
  std::string cmd = "sqlite3 " + (base / "sqlite" / "bench.db").string() +
                    " '.import --csv --skip 1 " + (base / "csv" / "PLXAST.csv").string() +
                    " plxast' '.import --csv --skip 1 " + (base / "csv" / "PLXAINT.csv").string() +
                    " plxaint'";
  t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 .import failed\n");
  double lite_import = seconds_since(t0);

  row("import, TALLOWAY (2 files, all rows checked, 1 step)", ours_import, 2.0 * n);
  row("import, sqlite3 .import into the indexed tables", lite_import, 2.0 * n);

  // The due rows by 2026-12-20.
  t0 = Clock::now();
  st = run_batch(base / "data", {"due", "--date", "2026-12-20"});
  double ours_due = seconds_since(t0);
  if (st > 1) std::fprintf(stderr, "due failed: %d\n", st);

  sqlite3* db = nullptr;
  sqlite3_open((base / "sqlite" / "bench.db").c_str(), &db);
  t0 = Clock::now();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT mastno, name, mdesc, last, dyintervl, next, lascost FROM plxaint"
                     " WHERE next > '1979-12-31' AND next <= '2026-12-20' ORDER BY mastno, descno",
                     -1, &q, nullptr);
  long due_rows = 0;
  std::string out;
  char line[256];
  FILE* devnull = std::fopen("/dev/null", "w");
  while (sqlite3_step(q) == SQLITE_ROW) {
    ++due_rows;
    std::snprintf(line, sizeof line, "%-7s  %-20s  %-20s  %s  %4d  %s  %10.2f\n",
                  reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                  reinterpret_cast<const char*>(sqlite3_column_text(q, 1)),
                  reinterpret_cast<const char*>(sqlite3_column_text(q, 2)),
                  reinterpret_cast<const char*>(sqlite3_column_text(q, 3)), sqlite3_column_int(q, 4),
                  reinterpret_cast<const char*>(sqlite3_column_text(q, 5)), sqlite3_column_double(q, 6));
    out += line;
    if (out.size() > (1 << 16)) { std::fwrite(out.data(), 1, out.size(), devnull); out.clear(); }
  }
  std::fwrite(out.data(), 1, out.size(), devnull);
  std::fclose(devnull);
  sqlite3_finalize(q);
  double lite_due = seconds_since(t0);
  sqlite3_close(db);
  std::printf("(%ld schedules due by 12/20/26; rates below are schedules read per second)\n", due_rows);
  row("due, TALLOWAY (open, read every schedule, list)", ours_due, n);
  row("due, SQLite SELECT ... ORDER BY of the same rows", lite_due, n);

  t0 = Clock::now();
  st = run_batch(base / "data", {"report", "schedules", "--raw", "--output", (base / "schedules.prn").string()});
  double ours_report = seconds_since(t0);
  if (st != 0) std::fprintf(stderr, "report failed: %d\n", st);
  row("report schedules, TALLOWAY", ours_report, n);

  t0 = Clock::now();
  st = run_batch(base / "data", {"export", (base / "out").string()});
  double ours_export = seconds_since(t0);
  if (st != 0) std::fprintf(stderr, "export failed: %d\n", st);
  row("export, TALLOWAY (5 files)", ours_export, 2.0 * n);

  std::printf("\nspeed-up over SQLite: import %.2fx, due %.2fx\n", lite_import / ours_import,
              lite_due / ours_due);
  if (argc <= 2) fs::remove_all(base);
  return 0;
}
