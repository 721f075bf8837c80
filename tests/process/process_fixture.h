// Shared fixture of the entry-processing tests: a fresh data directory holding the
// five files, a headless console with scripted keys that keeps a copy of the screen
// at every key it is asked for, and helpers that add schedules and entries.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "support/calendar.h"
#include "support/session.h"
#include "support/seed.h"

namespace talloway::testing {

// The console of the posting tests: the session's (support/session.h), which here
// answers Enter to every key read after its script.
struct PostingConsole : SessionConsole {
  PostingConsole() { when_exhausted = KEY_ENTER; }
};

// Opens (creating) the five files in a fresh temporary directory.
inline void open_fresh_files(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  close_all_files();
  set_data_directory(dir.string());
  for (ManagedFile* f : ALL_FILES) {
    if (f->open() != kNoError) {
      ASSERT_EQ(f->create(), kNoError) << f->decl().name;
    }
  }
  clear_all_buffers();
}

inline void reopen_files(const std::filesystem::path& dir) {
  close_all_files();
  set_data_directory(dir.string());
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->open(), kNoError) << f->decl().name;
}

struct ScheduleSpec {
  std::string mastno, descno;
  std::int16_t interval;
  std::int32_t last, next;
  double lascost, costodat;
};

// Adds a schedule named "NAME mastno", "DESC descno", with the period 7.5.
inline void add_schedule(const ScheduleSpec& s) {
  add_record(Schedule{s.mastno, s.descno, "NAME " + s.mastno, "DESC " + s.descno, s.interval, s.last,
                      s.next, s.lascost, 7.5, s.costodat});
}

// Adds an entry named as its schedule; returns its record number.
inline std::int32_t add_entry(const std::string& mastno, const std::string& descno,
                              std::int32_t dat, double cost, const std::string& ref = "") {
  return add_record(Entry{mastno, "NAME " + mastno, descno, "DESC " + descno, dat, ref, cost});
}

// Reads a schedule by key into MNT; false when there is none.
inline bool read_schedule(const std::string& mastno, const std::string& descno) {
  MNT.MASTNO = mastno;
  MNT.DESCNO = descno;
  return PLXAINT.get(MNT_MASTNDX) == kNoError;
}

// The references of the entries left in TRANS, in TRN_TRNNDX order.
inline std::vector<std::string> entries_left() {
  std::vector<std::string> refs;
  TRANS.set(TRN_TRNNDX);
  while (!TRANS.eof()) {
    if (TRANS.next() != kNoError) break;
    refs.push_back(TRN.REF.trimmed());
  }
  return refs;
}

}  // namespace talloway::testing
