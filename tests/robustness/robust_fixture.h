// The robustness tests' common ground: a sandbox data directory (the working
// directory too, so nothing is written elsewhere) with the printer pointed into it,
// a small fixture of records in all five files, and the file invariants checked
// after every hostile run:
//   - every key file agrees with its data file: each live slot of the data file
//     (read from its raw bytes, an oracle independent of the file manager) is found
//     through every key by its key value and record number, every key reads exactly
//     the live records in (folded value, record number) order, and the live count
//     equals the number of live slots;
//   - every schedule's next date is 0 or its last date plus its interval;
//   - no two schedules share an equipment and description number.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/error.h"
#include "base/fatal.h"
#include "browse/tables.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "files/data_file.h"
#include "files/file_engine.h"
#include "files/transaction.h"
#include "reports/printer.h"
#include "screen/console.h"
#include "screen/window.h"
#include "support/file_bytes.h"
#include "support/sandbox.h"

namespace talloway::testing {

// Ends the process, naming the seed (or case number), when one run takes far too
// long: a loop that makes no console call at all cannot be caught otherwise.
class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  void arm(unsigned seed, std::chrono::seconds limit);
  void disarm();

 private:
  void watch();
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false, armed_ = false;
  unsigned seed_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

// The sandbox (support/sandbox.h) with today fixed and the printer writing
// PRINTER.OUT inside it.
class RobustTest : public Sandbox {
 protected:
  void SetUp() override;

  // Files and folders in the sandbox other than the data and key files and the
  // printer's output: nothing else should be left behind by a run.
  std::vector<std::string> strays() const;

  std::int32_t today_ = 0;
};

// Creates the five files with a few records in each, all mutually consistent
// (schedules name existing equipment and descriptions, entries name schedules), and
// closes them.
void write_fixture(std::int32_t today);

// The same files, but with values no form would ever write, as a damaged or foreign
// data file that is structurally sound may hold: not-a-number, infinite and huge
// money; dates far outside the calendar, negative and at the limits of their type;
// intervals negative and zero; text with control characters, NULs and bytes above
// 127, in key fields too. Every key stays consistent (the files are written through
// the file manager), so only the values are hostile.
void write_hostile_fixture();

// Many ordinary records: more than a page of every table, with runs of equal key
// prefixes, so that paging, the locator and the look-ups have work to do.
void write_big_fixture(std::int32_t today);

// Checks one file, which must be closed: its live slots from the raw data file, then
// opened through the file manager, every key against them. Returns the live stored
// records by number.
// With duplicates_allowed a unique key may hold a value twice (files rebuilt after
// damage that let a value in twice: no record is dropped for it).
std::vector<std::pair<std::int32_t, std::string>> check_file(ManagedFile& f, const std::filesystem::path& dir,
                                                              bool duplicates_allowed = false);

// Checks all five files (closing them first) and, unless told not to (files that
// began with hostile values), the schedules' own rules; leaves them closed.
// The committed steps of the directory's log copied into the files themselves, as a
// clean end of the program leaves them: the raw files are then the whole truth. (A
// start-up undoes a journal left by an earlier version of the program, too.)
void settle_files(const std::filesystem::path& dir);

// Settles the files, then checks each raw data file against its keys.
void check_all_files(const std::filesystem::path& dir, bool schedule_rules = true,
                     bool duplicates_allowed = false);

}  // namespace talloway::testing
