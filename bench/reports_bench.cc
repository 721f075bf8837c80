// The reports' cost against two floors of reading their file: builds a PLXAINT of
// 1,000,000 schedules (200,000 pieces of equipment with 5 schedules each), then times
//   raw    a sequential read of PLXAINT.DAT in 1 MiB blocks (warm in the system's
//          cache): what any reader of the data file pays at least;
//   scan   SET and NEXT to the end of MNT_MASTNDX through the file manager, every
//          record decoded into its buffer: what any report in that order pays;
// and prints MNTLIST and PRMNTCOS to a file. Each is run RUNS times (default 5); the
// table shows the median and the spread (least-most) of the seconds, the bytes and
// records per second of the median, its ratio to each floor, and the process's peak
// memory after it (a report streams: memory stays flat).
//   reports_bench [schedules] [runs]   (default 1000000 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include "reports/reports.h"
#include "screen/console.h"
#include "screen/headless_console.h"

using namespace talloway;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Timing {
  double median, least, most;
};

Timing time_runs(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    v.push_back(seconds_since(t));
  }
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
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
  if (PLXAINT.open() != 0) return 1;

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
  // Floor 2: every record read once in key order, decoded.
  long read = 0;
  const Timing scan = time_runs(runs, [&] {
    read = 0;
    PLXAINT.clear();
    PLXAINT.set(MNT_MASTNDX);
    while (PLXAINT.next() == 0) ++read;
  });
  if (read != count) std::fprintf(stderr, "the scan read %ld records of %ld\n", read, count);

  std::printf("\nmedian of %d runs (least-most); x raw and x scan: the median over each floor's median\n", runs);
  std::printf("%-10s %9s %17s %12s %9s %12s %8s %8s %10s\n", "", "seconds", "(least-most)", "bytes", "MB/s",
              "records/s", "x raw", "x scan", "peak KiB");
  auto row = [&](const char* name, const Timing& tm, std::uintmax_t bytes) {
    char spread[32];
    std::snprintf(spread, sizeof spread, "(%.3f-%.3f)", tm.least, tm.most);
    std::printf("%-10s %9.3f %17s %12ju %9.1f %12.0f %8.2f %8.2f %10ld\n", name, tm.median, spread, bytes,
                static_cast<double>(bytes) / tm.median / 1e6, static_cast<double>(count) / tm.median,
                tm.median / raw.median, tm.median / scan.median, peak_kib());
  };
  row("raw read", raw, raw_bytes);
  row("key scan", scan, raw_bytes);

  struct Run {
    const char* name;
    void (*report)();
  };
  for (Run r : {Run{"MNTLIST", MNTLIST}, Run{"PRMNTCOS", PRMNTCOS}}) {
    const std::string out = dir + "/" + r.name + ".PRN";
    std::uintmax_t bytes = 0;
    const Timing rt = time_runs(runs, [&] {
      std::filesystem::remove(out);
      set_printer_destination(out);
      r.report();
      set_printer(std::make_unique<MemorySink>());
      bytes = std::filesystem::file_size(out);
    });
    row(r.name, rt, bytes);
    std::filesystem::remove(out);
  }
  std::printf("\ngoal: each report within 1.30 x the key scan, peak memory flat\n");
  close_all_files();
  set_console(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
