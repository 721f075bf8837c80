// The reports' cost against the floor of reading their file: builds a PLXAINT of
// 1,000,000 schedules (200,000 pieces of equipment with 5 schedules each), times a
// plain sequential read of it in MNT_MASTNDX order through the file manager (SET and
// NEXT to the end: the floor), then prints MNTLIST and PRMNTCOS to a file and shows,
// for each, the time, bytes and records per second, the ratio to the floor, and the
// process's peak memory before and after (a report streams: memory stays flat).
//   reports_bench [schedules]   (default 1000000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/date.h"
#include "files/indexed_file.h"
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
  std::printf("built PLXAINT of %ld schedules in %.2f s\n", count, seconds_since(t));
  close_all_files();
  if (PLXAINT.open() != 0) return 1;

  // The floor: every record read once in key order.
  t = Clock::now();
  long read = 0;
  PLXAINT.set(MNT_MASTNDX);
  while (!PLXAINT.eof()) {
    PLXAINT.next();
    ++read;
  }
  const double floor = seconds_since(t);
  const long peak_before = peak_kib();

  std::printf("\n%-10s %10s %14s %12s %14s %9s %11s\n", "", "seconds", "bytes", "MB/s",
              "records/s", "x floor", "peak KiB");
  std::printf("%-10s %10.3f %14s %12s %14.0f %9s %11ld\n", "read", floor, "-", "-",
              static_cast<double>(read) / floor, "1.00", peak_before);

  struct Run {
    const char* name;
    void (*report)();
  };
  for (Run r : {Run{"MNTLIST", MNTLIST}, Run{"PRMNTCOS", PRMNTCOS}}) {
    const std::string out = dir + "/" + r.name + ".PRN";
    set_printer_destination(out);
    t = Clock::now();
    r.report();
    const double s = seconds_since(t);
    set_printer(std::make_unique<MemorySink>());
    const auto bytes = std::filesystem::file_size(out);
    std::printf("%-10s %10.3f %14ju %12.1f %14.0f %9.2f %11ld\n", r.name, s,
                static_cast<std::uintmax_t>(bytes), static_cast<double>(bytes) / s / 1e6,
                static_cast<double>(count) / s, s / floor, peak_kib());
    std::filesystem::remove(out);
  }
  std::printf("\ngoal: each report within 3.00 x the floor, peak memory flat\n");
  close_all_files();
  set_console(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
