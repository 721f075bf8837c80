// The equipment table's cost per operation on a large and a small file: builds a
// PLXAST of 1,000,000 records and one of 1,000 (the same key range, so the locator
// jumps land alike), drives MASTFIL headlessly with scripted keys (open, PgDn x100,
// Ctrl+PgDn, Ctrl+PgUp, locator jumps, Down x1000, Ins of a record) and prints, per
// operation, the records the table read and the time, side by side, with the ratio
// of the times. The table holds one page, so both columns should match.
//   browse_bench [large_count]   (default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/read_count.h"
#include "browse/tables.h"
#include "base/clock.h"
#include "base/date.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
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
    std::uint64_t reads;
  };
  std::vector<Mark> marks;
  int read_key() override {
    marks.push_back({Clock::now(), browse_records_read()});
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
};

std::string number(long i) {
  char b[32];
  std::snprintf(b, sizeof b, "E%06ld", i);
  return b;
}

void build(long count) {
  const long step = 1000000 / count > 0 ? 1000000 / count : 1;
  for (long i = 0; i < count; ++i) {
    PLXAST.clear();
    PLX.MASTNO = number(i * step);
    PLX.NAME = "EQUIPMENT " + std::to_string(i);
    PLX.SERNO = "SN" + std::to_string(i * 7919 % 100000);
    PLX.PURDAT = " 1/15/89";
    PLX.COST = 100.0 + static_cast<double>(i % 1000);
    if (PLXAST.add() != 0) {
      std::fprintf(stderr, "ADD failed at %ld\n", i);
      std::exit(1);
    }
  }
  LOCATES.clear();
  LOC.LOCATE = "DOCK";
  LOCATES.add();
}

std::vector<Result> drive(long count, double& build_seconds) {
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
  build(count);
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
  const std::uint64_t reads0 = browse_records_read();
  const auto t0 = Clock::now();
  MASTFIL();
  const auto t_end = Clock::now();
  const std::uint64_t reads_end = browse_records_read();

  std::vector<Result> out;
  if (con.keys_left() != 0 || con.marks.size() != ops.back().first_key + 1) {
    std::fprintf(stderr, "the session did not follow its script (%zu keys left)\n", con.keys_left());
  }
  auto at = [&](std::size_t i) { return i < con.marks.size() ? con.marks[i] : TimedConsole::Mark{t_end, reads_end}; };
  const std::uint64_t open_reads = at(0).reads - reads0;
  out.push_back({"open", open_reads, open_reads, std::chrono::duration<double, std::milli>(at(0).at - t0).count()});
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    auto a = at(ops[i].first_key), b = at(ops[i + 1].first_key);
    std::uint64_t most = 0;
    for (std::size_t k = ops[i].first_key; k < ops[i + 1].first_key; ++k)
      most = std::max<std::uint64_t>(most, at(k + 1).reads - at(k).reads);
    out.push_back({ops[i].name, b.reads - a.reads, most,
                   std::chrono::duration<double, std::milli>(b.at - a.at).count()});
  }
  PLX.MASTNO = "ZNEW001";
  const bool added = PLXAST.get(PLX_MNTNDX) == 0;
  std::printf("%ld records: built in %.1f s; Ins %s the record\n", count, build_seconds,
              added ? "added" : "did NOT add");
  close_all_files();
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long large = argc > 1 ? std::atol(argv[1]) : 1000000;
  set_today(day_number(1990, 3, 1));
  register_lookup_tables();  // as start-up does: the forms reach the tables through it
  double small_build = 0, large_build = 0;
  std::vector<Result> small = drive(1000, small_build);
  std::vector<Result> big = drive(large, large_build);

  std::printf("\nMASTFIL per operation: 1,000 records vs %ld records\n", large);
  std::printf("(reads: records read by the operation / the most for one key; the small file runs\n"
              " out of records under PgDn x100 and Down x1000, so it reads fewer there)\n");
  std::printf("%-20s %14s %10s %14s %10s %7s\n", "operation", "reads 1k", "ms 1k", "reads big", "ms big",
              "ratio");
  auto reads = [](const Result& r) {
    return std::to_string(r.reads) + " / " + std::to_string(r.most);
  };
  for (std::size_t i = 0; i < small.size() && i < big.size(); ++i) {
    double ratio = small[i].ms > 0 ? big[i].ms / small[i].ms : 0;
    std::printf("%-20s %14s %10.3f %14s %10.3f %7.2f\n", small[i].name.c_str(), reads(small[i]).c_str(),
                small[i].ms, reads(big[i]).c_str(), big[i].ms, ratio);
  }
  return 0;
}
