// What reading costs on PostgreSQL, against a real server. The equipment table on
// 2,000 records driven by the same keys on both engines shows the same screens, and
// on PostgreSQL every page move, row move, end jump and locator jump costs at most
// two round trips to the server (counted by the connection, pg_conn.h). Long scans
// (past the window the engine keeps, and through the readers' snapshot, where a long
// scan goes on through a server-side cursor) read as the indexed files do, with the
// rows of a step's held-back ADDs among them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "browse/tables.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "files/record_codec.h"
#include "pg/pg_conn.h"
#include "pg/pg_engine.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "screen/keys.h"
#include "support/postgres.h"
#include "support/seed.h"

namespace talloway {
namespace {

// Notes the server round trips made so far and the screen the user sees at each key.
class CountingConsole : public HeadlessConsole {
 public:
  int read_key() override {
    trips.push_back(pg::round_trips());
    screens.push_back(last_presented());
    return HeadlessConsole::read_key();
  }
  std::vector<std::uint64_t> trips;
  std::vector<CellScreen> screens;
};

std::string eqno(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "E%04d", i);
  return b;
}

void fill_equipment(int n) {
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  begin_step();
  for (int i = 0; i < n; ++i)
    testing::add_record(testing::Equipment{.mastno = eqno(i), .location = "LOC" + std::to_string(i % 7),
                                           .name = "PUMP " + std::to_string(i)});
  ASSERT_EQ(commit_step(), 0);
}

// Page moves, row moves, both ends, and locator jumps (each typed character a jump).
void script(CountingConsole& con) {
  for (int k : {KEY_PGDN, KEY_PGDN, KEY_PGDN, KEY_DOWN, KEY_DOWN, KEY_UP, KEY_PGUP, KEY_CTRL_PGDN, KEY_UP,
                KEY_PGUP, KEY_CTRL_PGUP, KEY_PGDN})
    con.type(k);
  for (char c : std::string("E1")) con.type(c);
  con.type({KEY_PGDN, KEY_UP});
  for (char c : std::string("E19")) con.type(c);
  con.type({KEY_PGDN, KEY_PGUP, KEY_ESC});
}

class PgReading : public testing::PgDatabase {};

TEST_F(PgReading, EveryPageMoveAndLocatorJumpCostsAtMostTwoRoundTrips) {
  constexpr int kRecords = 2000;
  // The indexed files first, as the oracle of what the user sees.
  fill_equipment(kRecords);
  CountingConsole indexed;
  script(indexed);
  set_console(&indexed);
  MASTFIL();
  close_all_files();

  std::string message;
  auto engine = make_pg_engine(conninfo(), message);
  ASSERT_TRUE(engine) << message;
  select_file_engine(std::move(engine));
  fill_equipment(kRecords);
  CountingConsole pg;
  script(pg);
  set_console(&pg);
  MASTFIL();
  close_all_files();
  select_file_engine(make_indexed_engine());

  ASSERT_EQ(pg.screens.size(), indexed.screens.size());
  for (std::size_t i = 0; i < pg.screens.size(); ++i)
    EXPECT_TRUE(pg.screens[i].cells == indexed.screens[i].cells &&
                pg.screens[i].cursor_row == indexed.screens[i].cursor_row &&
                pg.screens[i].cursor_col == indexed.screens[i].cursor_col)
        << "the screen before key " << i << " differs";
  // trips[i + 1] - trips[i]: what key i cost.
  for (std::size_t i = 0; i + 1 < pg.trips.size(); ++i)
    EXPECT_LE(pg.trips[i + 1] - pg.trips[i], 2u) << "key " << i;
}

// One file kept by both engines, its records compared at every read.
struct Pair {
  Pair(const FileDecl& d, FileEngine& a, FileEngine& b) : decl(d), ours(a.make_file(d, &ra)), theirs(b.make_file(d, &rb)) {}
  const FileDecl& decl;
  TrnRecord ra{}, rb{};
  std::unique_ptr<EngineFile> ours, theirs;
  void same(const std::string& what) {
    std::vector<std::uint8_t> x(decl.record_width), y(decl.record_width);
    encode_record(decl, &ra, x.data());
    encode_record(decl, &rb, y.data());
    ASSERT_EQ(ours->pointer(), theirs->pointer()) << what;
    ASSERT_EQ(x, y) << what;
  }
  // n reads in one direction (or until both answer no record).
  void walk(bool fwd, int n, const std::string& what) {
    for (int i = 0; i < n; ++i) {
      int a = fwd ? ours->next() : ours->previous();
      int b = fwd ? theirs->next() : theirs->previous();
      ASSERT_EQ(a, b) << what << " read " << i;
      same(what + " read " + std::to_string(i));
      if (a != 0) return;
    }
  }
};

TEST_F(PgReading, LongScansReadAsTheIndexedFilesDo) {
  constexpr int kEntries = 9000;
  auto indexed = make_indexed_engine();
  std::string message;
  auto pg = make_pg_engine(conninfo(), message);
  ASSERT_TRUE(pg) << message;
  {
    Pair p(TRANS_DECL, *indexed, *pg);
    ASSERT_EQ(p.ours->create(), 0);
    ASSERT_EQ(p.theirs->create(), 0);
    std::mt19937 rng(7);
    // In one step: on PostgreSQL these ADDs are held back and sent in COPYs; some
    // deleted in the step, their numbers reused by later ADDs, as the file manager does.
    indexed->begin_step();
    pg->begin_step();
    for (int i = 0; i < kEntries; ++i) {
      TrnRecord r{};
      r.MASTNO = eqno(static_cast<int>(rng() % 600));
      r.DESCNO = "00" + std::to_string(rng() % 3);
      r.REF = "R" + std::to_string(rng() % 5000);
      r.DAT = static_cast<std::int32_t>(rng() % 2) * static_cast<std::int32_t>(70000 + rng() % 1000);
      r.COST = (rng() % 100000) / 100.0;
      p.ra = r;
      p.rb = r;
      ASSERT_EQ(p.ours->add(), p.theirs->add());
      ASSERT_EQ(p.ours->pointer(), p.theirs->pointer());
      if (i % 1000 == 999) {  // delete a record of the step, read back by its number
        std::int32_t n = static_cast<std::int32_t>(1 + rng() % unsigned(i));
        ASSERT_EQ(p.ours->get_by_number(n), p.theirs->get_by_number(n));
        p.same("get " + std::to_string(n));
        ASSERT_EQ(p.ours->del(), p.theirs->del());
      }
    }
    ASSERT_EQ(indexed->commit_step(), pg->commit_step());
    for (int key = 0; key < 2; ++key) {
      const std::string k = "key " + std::to_string(key);
      p.ours->set(key);
      p.theirs->set(key);
      ASSERT_NO_FATAL_FAILURE(p.walk(true, kEntries + 1, k + " on to the end"));
      ASSERT_NO_FATAL_FAILURE(p.walk(false, kEntries + 1, k + " back to the start"));
      ASSERT_NO_FATAL_FAILURE(p.walk(true, 6000, k + " on 6000"));
      ASSERT_NO_FATAL_FAILURE(p.walk(false, 5000, k + " back 5000"));
      p.ours->skip(-300);
      p.theirs->skip(-300);
      ASSERT_NO_FATAL_FAILURE(p.walk(true, 7000, k + " on 7000"));
      // A record deleted mid-scan is passed over either way.
      ASSERT_EQ(p.ours->del(), p.theirs->del());
      ASSERT_NO_FATAL_FAILURE(p.walk(true, 3, k + " on past the deleted"));
      ASSERT_NO_FATAL_FAILURE(p.walk(false, 6, k + " back past the deleted"));
    }
    p.ours->close();
    p.theirs->close();
  }
  // In the readers' snapshot: a scan on through the cursor, a step back inside the
  // window, on again, and a second scan of the same snapshot.
  indexed->set_read_only(true);
  pg->set_read_only(true);
  {
    Pair p(TRANS_DECL, *indexed, *pg);
    int opened = p.ours->open();
    ASSERT_TRUE(opened == 0 || opened == kFileOpenedReadOnly) << opened;
    ASSERT_EQ(p.theirs->open(), 0);
    p.ours->set(0);
    p.theirs->set(0);
    ASSERT_NO_FATAL_FAILURE(p.walk(true, 4000, "snapshot on 4000"));
    ASSERT_NO_FATAL_FAILURE(p.walk(false, 700, "snapshot back 700"));
    ASSERT_NO_FATAL_FAILURE(p.walk(true, kEntries + 1, "snapshot on to the end"));
    p.ours->set(1);
    p.theirs->set(1);
    ASSERT_NO_FATAL_FAILURE(p.walk(true, 3000, "snapshot, second key"));
    p.ours->set(0);
    p.theirs->set(0);
    ASSERT_NO_FATAL_FAILURE(p.walk(true, kEntries + 1, "snapshot, first key again"));
    p.ours->close();
    p.theirs->close();
  }
  indexed->set_read_only(false);
  pg->set_read_only(false);
}

}  // namespace
}  // namespace talloway
