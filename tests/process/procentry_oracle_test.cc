// PROCENTRY against SQLite as an independent oracle: random schedules and entries
// (mixed-case keys, entries for missing schedules, record numbers reused after
// deletes); SQLite gives the reading order (folded key value, then record number)
// and which entries have a schedule; the expected schedules follow from that order.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>

#include "process/procentry.h"
#include "process_fixture.h"

namespace talloway::testing {
namespace {

// Owns one in-memory SQLite database for the life of the object. ASSERT_EQ can stand in exec
// because exec returns void; a failed statement leaves only exec, and the calling test goes on.
struct Db {
  sqlite3* db = nullptr;
  Db() { sqlite3_open(":memory:", &db); }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
};

// s must be no longer than n: the subtraction is unsigned and would wrap. The keys made below are
// at most 4 characters for a width of 7 and 2 for a width of 3.
std::string padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

class ProcentryOracle : public Sandbox {};

TEST_F(ProcentryOracle, RandomFilesPostAsSqliteOrdersThem) {
  PostingConsole console;
  set_console(&console);
  create_files();

  const int schedules = sanitized() ? 80 : 400;
  const int entries = sanitized() ? 600 : 4000;
  // The fixed seed gives the same files on every run.
  std::mt19937 rng(20261220);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const char* letters = "aAbBcC";
  // Few distinct keys on purpose of the test: folded, there are 3 + 9 + 27 = 39 values here and 4
  // from descno, so at most 156 pairs. Many entries therefore share a schedule, and many keys
  // differ only in case.
  auto mastno = [&] {
    std::string s = "E";
    int len = 1 + pick(3);
    for (int i = 0; i < len; ++i) s += letters[pick(6)];
    return s;
  };
  auto descno = [&] { return std::string(1, "xX"[pick(2)]) + std::to_string(pick(4)); };

  Db db;
  // SQLite holds the keys only; the values stay in C++ maps (no text round trip).
  db.exec("CREATE TABLE sched(mastno TEXT, descno TEXT, PRIMARY KEY(mastno, descno))");
  db.exec("CREATE TABLE trn(recno INT PRIMARY KEY, mastno TEXT, descno TEXT)");
  struct Sched { std::int16_t interval; double costodat; };
  struct Entry { std::int32_t dat; double cost; };
  std::map<std::pair<std::string, std::string>, Sched> sched_values;
  std::map<std::int32_t, Entry> entry_values;
  std::map<std::pair<std::string, std::string>, bool> taken;  // folded keys
  auto fold = [](std::string s) { for (char& c : s) if (c >= 'a' && c <= 'z') c -= 32; return s; };
  for (int i = 0; i < schedules; ++i) {
    std::string m = mastno(), d = descno();
    // A key that folds to one already taken is skipped, so fewer schedules than asked for are
    // added.
    if (taken[{fold(m), fold(d)}]) continue;
    taken[{fold(m), fold(d)}] = true;
    std::int16_t interval = static_cast<std::int16_t>(1 + pick(9999));
    double cost = pick(100000) / 100.0;
    add_schedule({m, d, interval, 0, 0, 0, cost});
    sched_values[{padded(fold(m), 7), padded(fold(d), 3)}] = {interval, cost};
    db.exec("INSERT INTO sched VALUES('" + padded(fold(m), 7) + "','" + padded(fold(d), 3) + "')");
  }
  for (int i = 0; i < entries; ++i) {
    std::string m = mastno(), d = descno();
    std::int32_t dat = 4 + pick(109000);
    double cost = pick(1000000) / 100.0;
    std::int32_t rec = add_entry(m, d, dat, cost);
    // A reused record number overwrites the values of the deleted entry. Values of a deleted
    // number not yet reused stay here but are not read, as the query goes by the rows of trn.
    entry_values[rec] = {dat, cost};
    db.exec("INSERT OR REPLACE INTO trn VALUES(" + std::to_string(rec) + ",'" + padded(m, 7) +
            "','" + padded(d, 3) + "')");
    if (pick(5) == 0) {  // delete a random earlier entry so that its number is reused
      // The number runs from 1 to rec, so the entry just added can be drawn too. If it was deleted
      // before, get fails and both sides stay as they are.
      std::int32_t victim = 1 + pick(rec);
      if (TRANS.get(victim) == kNoError) {
        ASSERT_EQ(TRANS.del(), kNoError);
        db.exec("DELETE FROM trn WHERE recno=" + std::to_string(victim));
      }
    }
  }

  // Expected schedules and kept entries, from SQLite's order.
  struct Expect { std::int32_t last = 0, next = 0; double lascost = 0, costodat = 0; bool posted = false; };
  std::map<std::pair<std::string, std::string>, Expect> expect;
  long expect_kept = 0;
  sqlite3_stmt* st = nullptr;
  // The LEFT JOIN keeps entries without a schedule, with a NULL s.mastno. Entries are stored in
  // their own case and folded by upper, which changes ASCII letters only, as fold does.
  ASSERT_EQ(sqlite3_prepare_v2(db.db,
                               "SELECT upper(t.mastno), upper(t.descno), t.recno, s.mastno "
                               "FROM trn t LEFT JOIN sched s ON s.mastno = upper(t.mastno) "
                               "AND s.descno = upper(t.descno) "
                               "ORDER BY upper(t.mastno), upper(t.descno), t.recno",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (sqlite3_column_type(st, 3) == SQLITE_NULL) { ++expect_kept; continue; }
    std::pair<std::string, std::string> key{reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                            reinterpret_cast<const char*>(sqlite3_column_text(st, 1))};
    const Sched& sv = sched_values.at(key);
    const Entry& ev = entry_values.at(sqlite3_column_int(st, 2));
    Expect& e = expect[key];
    // The first entry of a schedule starts from its opening cost. With 10.00 to begin with,
    // entries of 2.50 and then 1.25 give 13.75, and LASCOST is 1.25. The last entry in reading
    // order sets the dates, even if its date is earlier than another's.
    if (!e.posted) e.costodat = sv.costodat;
    e.posted = true;
    e.last = ev.dat;
    e.lascost = ev.cost;
    e.costodat = e.costodat + ev.cost;
    e.next = ev.dat + sv.interval;
  }
  sqlite3_finalize(st);
  // Guards against random data that would leave the unposted or the posted case untested.
  ASSERT_GT(expect_kept, 0);
  ASSERT_GT(expect.size(), 10u);

  PROCENTRY();

  EXPECT_EQ(TRANS.record_count(), expect_kept);
  ASSERT_EQ(console.screens.size(), 1u);
  int checked = 0;
  PLXAINT.set(MNT_MASTNDX);
  while (!PLXAINT.eof() && PLXAINT.next() == kNoError) {
    // Schedules keep the case they were added in, so the key is folded before the lookup; its
    // blanks must match the padded keys of expect.
    auto key = std::make_pair(fold(std::string(MNT.MASTNO.view())),
                              fold(std::string(MNT.DESCNO.view())));
    auto it = expect.find(key);
    if (it == expect.end()) {
      EXPECT_EQ(MNT.LAST, 0) << key.first << " was posted without an entry";
      continue;
    }
    ++checked;
    EXPECT_EQ(MNT.LAST, it->second.last) << key.first << key.second;
    EXPECT_EQ(MNT.NEXT, it->second.next) << key.first << key.second;
    EXPECT_EQ(MNT.LASCOST, it->second.lascost) << key.first << key.second;
    // Exact equality of doubles is meant: the sum depends on the order of the additions, so it
    // also checks the posting order.
    EXPECT_EQ(MNT.COSTODAT, it->second.costodat) << key.first << key.second;
  }
  // Catches an expected schedule that the walk never met.
  EXPECT_EQ(checked, static_cast<int>(expect.size()));
  close_all_files();
}

}  // namespace
}  // namespace talloway::testing
