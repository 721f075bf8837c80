// Benchmark of the batch commands end to end, as a user runs them from the shell:
// each figure is the wall time of a child process (the program started, its files
// opened, its output written to a file) and the child's peak resident memory, taken
// from the kernel (wait4). Beside each, in the same run and alternating with ours,
// the sqlite3 shell on the same CSV, in tables with the same indexes (unique, NOCASE
// keys as ours fold letters):
//   import      talloway import  vs  sqlite3 .import into the indexed tables, and
//                                    .import into bare tables then CREATE INDEX
//   due         talloway due     vs  sqlite3 of the same rows in key order
//   due --csv   talloway due --csv vs sqlite3 -csv of the same rows
//   report      talloway report schedules / costs / equipment  vs  sqlite3 ordered
//               listings of the tables (schedules, equipment)
//   export      talloway export  vs  sqlite3 -csv of both tables in key order
// Each reading command is also set beside its floor, scan_floor run the same way: the
// files the command reads, opened as it opens them and read to the end in its key
// order, every record decoded, nothing written; the ratio of the medians is printed.
// That plain scan, on the program's thread alone, is the floor the goal (1.30x) is
// measured against. Beside it a second scan, "read ahead" (scan_floor --read-ahead):
// the same with the read-ahead hint set on the files as the commands set it, so that
// the engine may read the records ahead on other threads; each command's ratio to it
// is printed too, for reading the figures. The text and CSV due outputs are set
// against each other in a series of their own, the two alternating.
// at two sizes, 1,000 and N (default 1,000,000) equipment records with a schedule
// each. Every figure is the median of RUNS runs (default 3) with the spread (least
// and most); durability: our import syncs its one step at commit, the sqlite3 shell
// runs WAL with synchronous=FULL, its default for a file database; export syncs its
// files. Before every run (untimed) the system's unwritten data is synced, so that
// no run waits for the writes of the one before it, and the output file of the run
// before is removed, so that each run writes a new file as export writes a new
// directory: a 160 MB file written over (opened with O_TRUNC) first costs some 30 ms
// to free its pages, and its close 15-20 ms more, as ext4 then writes a file
// truncated and written again out at once (auto_da_alloc); that is the old file's
// cost, not the command's, and it fell on our side and the sqlite3 shell's alike.
//   usage: batch_bench [N] [RUNS] [DIR]   (a DIR given is left there afterwards)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
  double cpu_seconds = 0;  // the child's user and system time, all its threads
  double stolen = 0;       // of the machine's processor time meanwhile, the share the host took
};

// The machine's processor time so far, in clock ticks: all of it, and what the host of
// a virtual machine took (steal), from the first line of /proc/stat.
struct MachineTime {
  unsigned long long total = 0, steal = 0;
};
MachineTime machine_time() {
  MachineTime t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return t;
  unsigned long long v[8] = {};
  if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                  &v[7]) == 8) {
    for (unsigned long long x : v) t.total += x;
    t.steal = v[7];
  }
  std::fclose(f);
  return t;
}

// Runs argv in dir with standard output to out_path (or /dev/null) and standard
// error to /dev/null; the child's wall time and peak memory.
Sample run(const fs::path& dir, const std::vector<std::string>& args, const std::string& out_path = "") {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // What earlier runs left to be written (the peer's output, ours) goes to the disk
  // first, untimed, and the output file of the run before goes: each run waits for its
  // own writes only, to a file of its own.
  if (!out_path.empty() && out_path != "/dev/null") {
    std::error_code ignored;
    fs::remove(out_path, ignored);
  }
  ::sync();
  const MachineTime m0 = machine_time();
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int out = ::open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::dup2(null, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const MachineTime m1 = machine_time();
  if (m1.total > m0.total) s.stolen = static_cast<double>(m1.steal - m0.steal) / static_cast<double>(m1.total - m0.total);
  s.cpu_seconds = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                  static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  s.peak_kib = u.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

std::string iso(int day_since_1970) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{day_since_1970}}};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return b;
}

// n equipment records and n schedules, written line by line (this process stays
// small: a child's peak memory counts what it shares with its parent before exec).
void make_csv(const fs::path& dir, int n) {
  std::mt19937 rng(1);
  std::FILE* plx = std::fopen((dir / "PLXAST.csv").c_str(), "wb");
  std::FILE* mnt = std::fopen((dir / "PLXAINT.csv").c_str(), "wb");
  std::fputs("MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n", plx);
  std::fputs("MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n", mnt);
  for (int i = 0; i < n; ++i) {
    unsigned r = rng();
    std::fprintf(plx,
                 "\"E%06d\",\"LOC%02u\",\"Machine %d\",\"SN%08u\",\" %u/%02u/%02u\",\"Supplier %u\","
                 "%u.%02u,%u.00,\"\"\r\n",
                 i, r % 50, i, r, 1 + r % 9, 1 + r % 28, 80 + r % 20, r % 300, r % 100000, r % 100, r % 1000);
    int interval = 1 + static_cast<int>(rng() % 365);
    int last = 7300 + static_cast<int>(rng() % 20000);  // 1990 .. 2044
    std::fprintf(mnt, "\"E%06d\",\"%03u\",\"Machine %d\",\"Service %u\",%d,%s,%s,%u.%02u,0.00,%u.50\r\n", i,
                 r % 7, i, r % 7, interval, iso(last).c_str(), iso(last + interval).c_str(), r % 500, r % 100,
                 r % 5000);
  }
  std::fclose(plx);
  std::fclose(mnt);
}

const char* kTables =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE plxast(mastno TEXT COLLATE NOCASE, location TEXT COLLATE NOCASE, name TEXT,"
    " serno TEXT, purdat TEXT, purfm TEXT, cost REAL, depr REAL, other TEXT);"
    "CREATE TABLE plxaint(mastno TEXT COLLATE NOCASE, descno TEXT COLLATE NOCASE, name TEXT,"
    " mdesc TEXT, dyintervl INT, last TEXT, next TEXT, lascost REAL, period REAL, costodat REAL);";
const char* kIndexes =
    "CREATE UNIQUE INDEX plx_mntndx ON plxast(mastno);"
    "CREATE UNIQUE INDEX plx_locndx ON plxast(location, mastno);"
    "CREATE UNIQUE INDEX mnt_mastndx ON plxaint(mastno, descno);"
    "CREATE UNIQUE INDEX mnt_typndx ON plxaint(descno, mastno);";

struct Stats {
  double median = 0, least = 0, most = 0;
  long peak_kib = 0;  // the largest of the runs
  double cpu_seconds = 0, stolen = 0;  // medians
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Stats stats_of(std::vector<Sample> v) {
  Stats s;
  std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
  s.median = v[v.size() / 2].seconds;
  s.least = v.front().seconds;
  s.most = v.back().seconds;
  std::vector<double> cpu, stolen;
  for (const Sample& x : v) {
    s.peak_kib = std::max(s.peak_kib, x.peak_kib);
    cpu.push_back(x.cpu_seconds);
    stolen.push_back(x.stolen);
  }
  s.cpu_seconds = median_of(cpu);
  s.stolen = median_of(stolen);
  return s;
}

void print_row(const std::string& what, const Stats& s) {
  std::printf("  %-52s %8.3f s  (%.3f-%.3f)  %8ld KiB  cpu %6.3f s  stolen %4.1f%%\n", what.c_str(), s.median, s.least,
              s.most, s.peak_kib, s.cpu_seconds, 100 * s.stolen);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path base = argc > 3 ? fs::path(argv[3])
                                 : fs::temp_directory_path() / ("talloway_batch_bench_" + std::to_string(::getpid()));
  const std::string talloway = TALLOWAY_BINARY;
  // The floor program is built beside this one.
  const std::string scan_floor = (fs::read_symlink("/proc/self/exe").parent_path() / "scan_floor").string();
  std::printf("batch commands from the shell; median of %d runs (least-most), peak resident memory of the child,\n"
              "  the child's processor time (all its threads; median) and the share of the machine's processor\n"
              "  time the host of this virtual machine took meanwhile (steal; median): where it is high, the\n"
              "  threads of a command wait for processors the floor, one thread, does not need\n"
              "each run writes a new output file (the run before's is removed first, untimed)\n",
              runs);
  std::printf("durability: our import syncs its one step at commit; sqlite3 WAL, synchronous=FULL\n");
  std::printf("floors: \"key-order scan of F\": the files F the command reads, opened as it opens them and read\n"
              "  to the end in its key order on the program's thread, nothing written: the floor of the goal\n"
              "  (1.30x); \"..., read ahead\": the same with the read-ahead hint set as the command sets it\n");
  for (int size : {1000, n}) {
    fs::path root = base / std::to_string(size);
    fs::remove_all(root);
    fs::create_directories(root / "csv");
    make_csv(root / "csv", size);
    const fs::path csv = root / "csv", data = root / "data", lite = root / "lite", out = root / "out";
    fs::create_directories(out);
    const std::string db = (lite / "bench.db").string();
    const std::string plx_csv = (csv / "PLXAST.csv").string(), mnt_csv = (csv / "PLXAINT.csv").string();
    std::printf("\n%d equipment records and %d schedules (%.1f MB of CSV)\n", size, size,
                static_cast<double>(fs::file_size(plx_csv) + fs::file_size(mnt_csv)) / 1e6);

    // Imports: each run into fresh files, ours and the peers' alternating.
    std::vector<Sample> ours, lite_indexed, lite_after;
    for (int r = 0; r < runs; ++r) {
      fs::remove_all(data);
      fs::create_directories(data);
      ours.push_back(run(data, {talloway, "import", "--create", "--keep-next", csv.string()}));
      fs::remove_all(lite);
      fs::create_directories(lite);
      run(lite, {"sqlite3", db, std::string(kTables) + kIndexes});
      lite_indexed.push_back(run(lite, {"sqlite3", db, ".import --csv --skip 1 " + plx_csv + " plxast",
                                        ".import --csv --skip 1 " + mnt_csv + " plxaint"}));
      fs::remove_all(lite / "after");
      fs::create_directories(lite / "after");
      const std::string db2 = (lite / "after" / "bench.db").string();
      run(lite, {"sqlite3", db2, kTables});
      lite_after.push_back(run(lite, {"sqlite3", db2, ".import --csv --skip 1 " + plx_csv + " plxast",
                                      ".import --csv --skip 1 " + mnt_csv + " plxaint", kIndexes}));
    }
    if (ours.back().status != 0) std::fprintf(stderr, "import failed: status %d\n", ours.back().status);
    Stats imp = stats_of(ours), li = stats_of(lite_indexed), la = stats_of(lite_after);
    print_row("import, TALLOWAY (every row checked, one step)", imp);
    print_row("sqlite3 .import into the indexed tables", li);
    print_row("sqlite3 .import, then CREATE INDEX", la);
    std::printf("  import: %.2fx the speed of sqlite3 .import into indexed tables, %.2fx of import then index\n",
                li.median / imp.median, la.median / imp.median);

    // The reading commands, each beside its floor (scan_floor: the same files opened
    // as the command opens them, read to the end in the key order the command reads
    // them, nothing written) and its sqlite3 counterpart, the three alternating.
    struct Reader {
      const char* ours_what;
      std::vector<std::string> ours_args;
      std::vector<std::string> floor_files;
      const char* lite_what;
      std::vector<std::string> lite_args;
      bool to_directory;  // export: its output is the directory out/export, made afresh
    };
    const std::string due_sql =
        "SELECT mastno, name, mdesc, last, dyintervl, next, lascost FROM plxaint"
        " WHERE next > '1979-12-31' AND next <= '2026-12-20' ORDER BY mastno, descno";
    const std::string export_dir = (out / "export").string();
    const std::vector<Reader> readers = {
        {"due --date 2026-12-20", {talloway, "due", "--date", "2026-12-20"}, {"PLXAINT"},
         "sqlite3 the due rows in key order", {"sqlite3", db, due_sql}, false},
        {"due --date 2026-12-20 --csv", {talloway, "due", "--date", "2026-12-20", "--csv"}, {"PLXAINT"},
         "sqlite3 -csv the due rows", {"sqlite3", "-csv", db, due_sql}, false},
        {"report schedules", {talloway, "report", "schedules", "--date", "2026-12-20"}, {"PLXAINT"},
         "sqlite3 schedules in key order", {"sqlite3", db, "SELECT * FROM plxaint ORDER BY mastno, descno"}, false},
        {"report costs", {talloway, "report", "costs", "--date", "2026-12-20"}, {"PLXAINT"}, nullptr, {}, false},
        {"report equipment", {talloway, "report", "equipment", "--date", "2026-12-20"}, {"PLXAST"},
         "sqlite3 equipment in key order", {"sqlite3", db, "SELECT * FROM plxast ORDER BY mastno"}, false},
        {"export (6 files)", {talloway, "export", export_dir}, {"all"}, "sqlite3 -csv of both tables in key order",
         {"sqlite3", "-csv", "-header", db, ".once " + (out / "plxast.csv").string(),
          "SELECT * FROM plxast ORDER BY mastno", ".once " + (out / "plxaint.csv").string(),
          "SELECT * FROM plxaint ORDER BY mastno, descno"},
         true},
    };
    double due_text = 0, due_csv = 0;
    std::vector<std::string> goals;
    for (const Reader& p : readers) {
      std::vector<Sample> a, f, fa, b;
      std::vector<std::string> floor_args = {scan_floor}, ahead_args = {scan_floor, "--read-ahead"};
      floor_args.insert(floor_args.end(), p.floor_files.begin(), p.floor_files.end());
      ahead_args.insert(ahead_args.end(), p.floor_files.begin(), p.floor_files.end());
      for (int r = 0; r < runs; ++r) {
        if (p.to_directory) fs::remove_all(export_dir);
        a.push_back(run(data, p.ours_args, p.to_directory ? "" : (out / "ours.txt").string()));
        f.push_back(run(data, floor_args, (out / "floor.txt").string()));
        fa.push_back(run(data, ahead_args, (out / "floor.txt").string()));
        if (p.lite_what) b.push_back(run(lite, p.lite_args, p.to_directory ? "" : (out / "lite.txt").string()));
      }
      if (a.back().status > 1) std::fprintf(stderr, "%s failed: status %d\n", p.ours_what, a.back().status);
      if (f.back().status != 0) std::fprintf(stderr, "scan_floor failed: status %d\n", f.back().status);
      if (fa.back().status != 0)
        std::fprintf(stderr, "scan_floor --read-ahead failed: status %d\n", fa.back().status);
      Stats sa = stats_of(a), sf = stats_of(f), sfa = stats_of(fa);
      std::uintmax_t bytes = 0;
      if (p.to_directory) {
        for (const auto& e : fs::directory_iterator(export_dir)) bytes += e.file_size();
      } else {
        bytes = fs::file_size(out / "ours.txt");
      }
      print_row(std::string(p.ours_what) + " (" + std::to_string(bytes) + " bytes)", sa);
      std::string floor_what = "  floor: key-order scan of";
      for (const std::string& file : p.floor_files) floor_what += " " + file;
      print_row(floor_what, sf);
      print_row(floor_what + ", read ahead", sfa);
      const double x = sa.median / sf.median, xa = sa.median / sfa.median;
      std::printf("    %.2fx its floor (goal 1.30x), %.2fx the read-ahead scan\n", x, xa);
      char goal[200];
      std::snprintf(goal, sizeof goal, "  %-34s %5.2fx its floor%s, %5.2fx read ahead, peak %6.1f MiB%s", p.ours_what,
                    x, x <= 1.30 ? "" : " (over 1.30x)", xa, static_cast<double>(sa.peak_kib) / 1024,
                    sa.peak_kib <= 32 * 1024 ? "" : " (over 32 MiB)");
      goals.emplace_back(goal);
      if (p.lite_what) {
        Stats sb = stats_of(b);
        std::string lite_bytes = p.to_directory ? std::string()
                                                : " (" + std::to_string(fs::file_size(out / "lite.txt")) + " bytes)";
        print_row(std::string(p.lite_what) + lite_bytes, sb);
        std::printf("    %.2fx the speed of sqlite3\n", sb.median / sa.median);
      }
    }
    // The two due outputs against each other, alternating in one series of their own:
    // runs minutes apart, as the rows above are, would set the machine's drift between
    // them.
    {
      std::vector<Sample> as_text, as_csv;
      for (int r = 0; r < runs; ++r) {
        as_text.push_back(run(data, readers[0].ours_args, (out / "ours.txt").string()));
        as_csv.push_back(run(data, readers[1].ours_args, (out / "ours.txt").string()));
      }
      const Stats st = stats_of(as_text), sc = stats_of(as_csv);
      due_text = st.median;
      due_csv = sc.median;
      print_row(std::string(readers[0].ours_what) + ", beside --csv", st);
      print_row(std::string(readers[1].ours_what) + ", beside the text", sc);
    }
    std::printf("  summary at %d records (medians; its floor: the plain scan, the goal's; read ahead: the other):\n",
                size);
    for (const std::string& g : goals) std::printf("%s\n", g.c_str());
    std::printf("  due --csv: %.2fx the time of due (goal 1.20x; the two alternating)\n", due_csv / due_text);
  }
  if (argc <= 3) fs::remove_all(base);
  return 0;
}
