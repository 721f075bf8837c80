// The reports' cost against its floors: builds a PLXAINT of 1,000,000 schedules
// (200,000 pieces of equipment with 5 schedules each), opens the six files as
// `talloway report` does (read-only, open_batch_files_for_reading), then times
//   raw    a sequential read of PLXAINT.DAT in 1 MiB blocks (warm in the system's
//          cache): what any reader of the data file pays at least;
//   scan   SET and NEXT to the end of MNT_MASTNDX through the file manager on this
//          thread, every record decoded into its buffer, without the read-ahead
//          hint: what any report in that order pays, and the floor of the goal;
//   ahead  the same scan with the read-ahead hint set (read_ahead_batch_files), so
//          that the engine may read the records ahead on its workers;
//          (beside these, not floors: the two with EOF asked before each NEXT, as
//          the report procedures read);
//   write  (per report) as many bytes as the report's output written to a new file
//          of the same name, as the report's is: what any writer of it pays;
// and prints MNTLIST and PRMNTCOS to a file as `talloway report` does (the files read
// ahead, the output a new file, the report run through the pipeline of
// report_pipeline.h): as text pages and as the printer's bytes (--raw), each with the
// pipeline's workers and held to one thread (set_default_pipeline_workers(0): no
// pipeline workers and no read-ahead workers, as on a machine of one core). Each is
// run RUNS times (default 5); the table shows the median and the spread (least-most)
// of the milliseconds, the bytes and records per second of the median, its ratio to each
// floor, the process's CPU time over the wall time of its runs (above 1: other threads
// worked too), and the process's peak memory after it (a report streams: memory stays
// flat).
//   reports_bench [schedules] [runs]   (default 1000000 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/date.h"
#include "files/file_engine.h"
#include "files/transaction.h"
#include "domain/records.h"
#include "reports/printer.h"
#include "reports/report_pipeline.h"
#include "reports/reports.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "shell/batch_commands.h"

using namespace talloway;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Timing {
  double median, least, most;
  double cpu;  // the process's CPU seconds (every thread's) over the wall seconds of the runs
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The output file of the runs that write one: removed before each run, untimed, so
// that every run writes a new file (a file of 160 MB written over first costs some
// 30 ms to free its pages, and its close more, as ext4 then writes a file truncated and
// written again out at once); the system's unwritten data is synced first, so that no
// run waits for the writes of the one before it.
std::string g_output_file;

void before_run() {
  if (!g_output_file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(g_output_file, ignored);
  }
  ::sync();
}

Timing time_runs(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  double wall = 0, cpu = 0;
  for (int i = 0; i < runs; ++i) {
    before_run();
    const double cpu0 = cpu_seconds();
    auto t = Clock::now();
    f();
    v.push_back(seconds_since(t));
    cpu += cpu_seconds() - cpu0;
    wall += v.back();
  }
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back(), wall > 0 ? cpu / wall : 0};
}

// The read-ahead hint on every file, as `talloway report` sets it, or off on every file.
void read_ahead(bool on) {
  if (on) {
    read_ahead_batch_files();
  } else {
    for (ManagedFile* f : ALL_FILES) f->read_ahead(false);
  }
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long per_equipment = 5;
  char tmpl[] = "/tmp/talloway-reports-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  set_data_directory(dir);
  HeadlessConsole console;  // no key is ever waiting
  set_console(&console);
  set_today(day_number(2026, 12, 20));

  auto t = Clock::now();
  if (PLXAINT.create() != 0) return 1;
  begin_transaction();  // one durable step for the whole file, not a commit per record
  char no[32];
  for (long i = 0; i < count; ++i) {
    PLXAINT.clear();
    std::snprintf(no, sizeof no, "E%06ld", i / per_equipment);
    MNT.MASTNO = no;
    std::snprintf(no, sizeof no, "%03ld", i % per_equipment + 1);
    MNT.DESCNO = no;
    MNT.NAME = "HYDRAULIC PUMP";
    MNT.MDESC = "OIL CHANGE";
    MNT.DYINTERVL = 90;
    MNT.LAST = day_number(2026, 9, 1) + static_cast<std::int32_t>(i % 60);
    MNT.NEXT = MNT.LAST + 90;
    MNT.LASCOST = 10 + static_cast<double>(i % 1000) / 100;
    MNT.COSTODAT = MNT.LASCOST * 4;
    if (PLXAINT.add() != 0) return 1;
  }
  if (commit_transaction() != 0) return 1;
  std::printf("built PLXAINT of %ld schedules in %.2f s\n", count, seconds_since(t));
  close_all_files();
  // The other five files made empty, so that the six open read-only as the report
  // command opens them (a file to be made would open them for writing).
  if (!open_batch_files("reports_bench")) return 1;
  close_all_files();
  if (!open_batch_files_for_reading("reports_bench")) return 1;
  if (!PLXAINT.read_only()) std::fprintf(stderr, "PLXAINT is not open read-only: the read-ahead hint is ignored\n");

  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Floor 1: the data file's bytes, read front to back.
  std::uint64_t raw_bytes = 0;
  std::vector<char> block(1 << 20);
  const Timing raw = time_runs(runs, [&] {
    int fd = ::open((dir + "/PLXAINT.DAT").c_str(), O_RDONLY);
    raw_bytes = 0;
    for (ssize_t n; (n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(raw_bytes))) > 0;)
      raw_bytes += static_cast<std::uint64_t>(n);
    ::close(fd);
  });
  // Floor 2: every record read once in key order, decoded, on this thread; and the
  // same read ahead. Not floors, for reading the figures: each as a report procedure
  // reads, asking EOF before every NEXT.
  long read = 0;
  auto scan_runs = [&](bool ahead, bool ask_eof, const char* what) {
    read_ahead(ahead);
    const Timing tm = time_runs(runs, [&] {
      read = 0;
      PLXAINT.clear();
      PLXAINT.set(MNT_MASTNDX);
      while ((!ask_eof || !PLXAINT.eof()) && PLXAINT.next() == 0) ++read;
    });
    read_ahead(false);
    if (read != count) std::fprintf(stderr, "the %s read %ld records of %ld\n", what, read, count);
    return tm;
  };
  const Timing scan = scan_runs(false, false, "scan");
  const Timing ahead = scan_runs(true, false, "read-ahead scan");
  const Timing shaped = scan_runs(false, true, "EOF and NEXT scan");
  const Timing shaped_ahead = scan_runs(true, true, "EOF and NEXT scan read ahead");

  std::printf("\nmedian of %d runs (least-most); x raw, x scan, x ahead, x write: the median over each floor's "
              "median; cpu: CPU time over wall time\n",
              runs);
  std::printf("%-13s %9s %19s %11s %8s %10s %7s %7s %7s %7s %5s %9s\n", "", "ms", "(least-most)", "bytes",
              "MB/s", "records/s", "x raw", "x scan", "x ahead", "x write", "cpu", "peak KiB");
  auto row = [&](const char* name, const Timing& tm, std::uintmax_t bytes, const Timing* write_floor) {
    char spread[32], x_write[16] = "-";
    std::snprintf(spread, sizeof spread, "(%.3f-%.3f)", tm.least * 1e3, tm.most * 1e3);
    if (write_floor) std::snprintf(x_write, sizeof x_write, "%.2f", tm.median / write_floor->median);
    std::printf("%-13s %9.3f %19s %11ju %8.1f %10.0f %7.2f %7.2f %7.2f %7s %5.2f %9ld\n", name, tm.median * 1e3, spread,
                bytes, static_cast<double>(bytes) / tm.median / 1e6, static_cast<double>(count) / tm.median,
                tm.median / raw.median, tm.median / scan.median, tm.median / ahead.median, x_write, tm.cpu,
                peak_kib());
  };
  row("raw read", raw, raw_bytes, nullptr);
  row("key scan", scan, raw_bytes, nullptr);
  row("  read ahead", ahead, raw_bytes, nullptr);
  row("  EOF, NEXT", shaped, raw_bytes, nullptr);
  row("  EOF, ahead", shaped_ahead, raw_bytes, nullptr);

  // The reports as `talloway report FILE` makes them: the file opened (new: before_run
  // removed the last one), the report run through the pipeline, written as write_all
  // does.
  struct Report {
    const char* name;
    void (*procedure)();
  };
  const std::string out = dir + "/REPORT.TXT";
  g_output_file = out;
  auto print_report = [&](void (*procedure)(), ReportOutput output) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    const int err = run_report_pipelined(procedure, output,
                                         [fd](std::string_view b) { return write_all(fd, b) ? 0 : errno; });
    if (::close(fd) != 0 || err != 0) {
      std::fprintf(stderr, "the report could not be written\n");
      std::exit(1);
    }
  };
  // Floor 3: the same number of bytes written to a new file of the same name, opened
  // as the report's output is, in blocks of 128 KiB: what any writer of it pays.
  const std::string chunk(128 * 1024, 'x');
  auto write_floor = [&](std::uintmax_t bytes) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    for (std::uintmax_t left = bytes; left > 0;) {
      const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      if (!write_all(fd, std::string_view(chunk.data(), n))) std::exit(1);
      left -= n;
    }
    ::close(fd);
  };
  set_printer(std::make_unique<MemorySink>());  // the pipelined reports send nothing to it
  std::printf("(text: the pages `talloway report` writes; raw: --raw; the files read ahead as `talloway report`\n"
              " reads them, the pipeline with %d workers and the read-ahead with the engine's share of them;\n"
              " \"1 thread\": no workers for either, both held to the calling thread, as on one core)\n",
              default_pipeline_workers());
  bool one_thread = true;  // every "1 thread" run kept to about one CPU
  for (const Report& r : {Report{"MNTLIST", MNTLIST}, Report{"PRMNTCOS", PRMNTCOS}}) {
    for (ReportOutput output : {ReportOutput::Text, ReportOutput::Raw}) {
      read_ahead(true);
      const Timing piped = time_runs(runs, [&] { print_report(r.procedure, output); });
      const std::uintmax_t bytes = std::filesystem::file_size(out);
      set_default_pipeline_workers(0);
      const Timing alone = time_runs(runs, [&] { print_report(r.procedure, output); });
      set_default_pipeline_workers(-1);
      read_ahead(false);
      const Timing floor = time_runs(runs, [&] { write_floor(bytes); });
      const std::string name = std::string(r.name) + (output == ReportOutput::Text ? " text" : " raw");
      row(name.c_str(), piped, bytes, &floor);
      row("  1 thread", alone, bytes, &floor);
      row("  write floor", floor, bytes, nullptr);
      if (alone.cpu > 1.05) one_thread = false;
    }
  }
  std::filesystem::remove(out);
  std::printf("\nfloors: key scan (this thread, no read-ahead) is the goal's; read ahead: the same scan with the hint\n"
              "goal: each report within 1.30 x the key scan, peak memory flat\n");
  if (!one_thread) std::printf("a \"1 thread\" run took more than one CPU: other threads worked during it\n");
  close_all_files();
  set_console(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
