// Thousands of random ADD/PUT/DELETE/SET/NEXT/PREVIOUS/SKIP/GET on a real TRANS file
// (two keys allowing duplicates), every answer checked against SQLite holding the same
// rows: the order of a key is ORDER BY upper(key), rowid, and the record numbers are
// the rowids. Runs with small key pages too, so that the trees grow several levels.
#include <sqlite3.h>

#include <array>
#include <map>
#include <random>

#include "base/fault_env.h"
#include "files/data_file.h"
#include "files/key_file.h"
#include "files_fixture.h"

namespace talloway::testing {
namespace {

// Random operations go to a real file, and every accepted change is repeated in an in-memory
// SQLite table that then predicts the next answers. In the TRANS test the table gives the order,
// live, freed and rows track record numbers and stored keys, and Pos models where the sequence
// stands. A step is predicted before the file is asked, and the model moves only after the two
// agree. Transactions begin and end on both sides together, and an abandoned one restores the
// saved model. The LOCATES test predicts refusals on a unique key by counting rows.
class Oracle {
 public:
  Oracle() {
    sqlite3_open(":memory:", &db_);
    exec("CREATE TABLE t(n INTEGER PRIMARY KEY, k0 TEXT, k1 TEXT, cost REAL)");
    // Indexing the folded value with n matches the ORDER BY of the queries, so a single step need
    // not sort the whole table.
    exec("CREATE INDEX t0 ON t(upper(k0), n)");
    exec("CREATE INDEX t1 ON t(upper(k1), n)");
  }
  ~Oracle() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    // A failed ASSERT returns from exec() only; the calling test runs on.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // One integer (or -1 when no row) from a query with text and integer parameters.
  std::int64_t one(const char* sql, const std::string& a = "", std::int64_t b = 0) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // The count is the highest parameter number, so a query that uses only ?2 reports 2 and has
    // both bound. One helper thus serves queries with no parameter, a text, or a text and a
    // number.
    int np = sqlite3_bind_parameter_count(st);
    if (np >= 1) sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    if (np >= 2) sqlite3_bind_int64(st, 2, b);
    std::int64_t r = -1;
    if (sqlite3_step(st) == SQLITE_ROW) r = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return r;
  }
  // Serves ADD and PUT alike, since a row with the same n is replaced. With a unique index REPLACE
  // would also remove a colliding row, so callers must put only what the file has accepted.
  void put(std::int64_t n, const std::string& k0, const std::string& k1, double cost) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t VALUES(?,?,?,?)", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_text(st, 2, k0.data(), static_cast<int>(k0.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, k1.data(), static_cast<int>(k1.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, cost);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  void del(std::int64_t n) { exec("DELETE FROM t WHERE n=" + std::to_string(n)); }
  std::vector<std::int64_t> order(int key) {
    std::vector<std::int64_t> v;
    std::string sql = "SELECT n FROM t ORDER BY upper(k" + std::to_string(key) + "), n";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) v.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The position of a sequence as the test models it.
struct Pos {
  // Both follows a SET without a value: NEXT starts at the first record, PREVIOUS at the last.
  // BeforeFirst and AfterLast mean a step ran off that end, and only the opposite direction leads
  // back. At stands on (key, n), and inclusive lets the next step land on that very place.
  enum Kind { None, Both, BeforeFirst, AfterLast, At } kind = None;
  std::string key;  // folded key value
  std::int64_t n = 0;
  bool inclusive = false;
};

// (entries per key page, key pages kept in memory, data blocks kept in memory); 0 is
// the default. Small caches make every operation evict and write back pages.
struct Shape {
  std::uint32_t node_limit;
  std::size_t key_pages, data_blocks;
  bool steps = false;  // run inside transactions, committed or abandoned now and then
};

class OracleTest : public FilesTest, public ::testing::WithParamInterface<Shape> {
 protected:
  // scoped_ is built from sized_, so sized_ must be declared first; it is then also destroyed
  // last.
  FaultEnv sized_;
  ScopedEnv scoped_{sized_};
};

// Folds ASCII letters only, as SQLite's built-in upper() does, so values folded here compare equal
// to upper(k0) and upper(k1) in the queries.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

TEST_P(OracleTest, RandomOperationsAgreeWithSqlite) {
  sized_.skip_real_syncs(true);  // no power is cut here: syncs only cost time
  sized_.set_sizes({.key_cache_pages = GetParam().key_pages,
                    .data_cache_blocks = GetParam().data_blocks,
                    .key_node_entries = GetParam().node_limit});
  ASSERT_EQ(TRANS.create(), 0);
  Oracle db;
  // The seed is fixed for each shape, so a failing step number can be reached again.
  std::mt19937 rng(12345 + GetParam().node_limit + static_cast<unsigned>(GetParam().key_pages));
  // The standard fixes the output of mt19937 but not that of its distributions; a plain remainder
  // gives the same run on every library.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The eight characters fold to five, so short texts often collide and the keys fill with
  // duplicates that differ only in case.
  const char* alpha = "aAbBcC01";
  auto text = [&](int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += alpha[pick(8)];
    return s;
  };
  std::vector<std::int64_t> live, freed;
  int key = 0;
  Pos pos;
  std::int64_t current = 0;
  // The key value fields as they are stored (blank padded to their widths).
  auto k0_of = [&](const std::string& m, const std::string& d) {
    // Padding keeps the fields apart: "a" with "b" gives "a      b  ", while "ab" with nothing
    // gives "ab        ". Joined unpadded, both would be "ab".
    std::string a = m, b = d;
    a.resize(7, ' ');
    b.resize(3, ' ');
    return a + b;
  };
  auto k1_of = [&](const std::string& r) {
    std::string a = r;
    a.resize(15, ' ');
    return a;
  };
  // Where NEXT (fwd) or PREVIOUS would land, from the oracle.
  auto expect_step = [&](bool fwd) -> std::int64_t {
    std::string col = "upper(k" + std::to_string(key) + ")";
    switch (pos.kind) {
      case Pos::None: return -1;
      case Pos::Both: return db.one((std::string("SELECT n FROM t ORDER BY ") + col + (fwd ? ", n" : " DESC, n DESC") + " LIMIT 1").c_str());
      case Pos::BeforeFirst: return fwd ? db.one(("SELECT n FROM t ORDER BY " + col + ", n LIMIT 1").c_str()) : -1;
      case Pos::AfterLast: return fwd ? -1 : db.one(("SELECT n FROM t ORDER BY " + col + " DESC, n DESC LIMIT 1").c_str());
      case Pos::At: {
        // The pair compares by key, then by number: from ("A", 4) NEXT prefers record 5 with the
        // same key to any greater key. After SET by value n is 0 and the test inclusive, so NEXT
        // finds the first record of that value and PREVIOUS the last one of a smaller value.
        std::string op = fwd ? (pos.inclusive ? ">=" : ">") : (pos.inclusive ? "<=" : "<");
        std::string sql = "SELECT n FROM t WHERE (" + col + ", n) " + op + " (?, ?) ORDER BY " + col +
                          (fwd ? ", n" : " DESC, n DESC") + " LIMIT 1";
        return db.one(sql.c_str(), pos.key, pos.n);
      }
    }
    return -1;
  };
  std::map<std::int64_t, std::array<std::string, 2>> rows;  // n -> stored key values
  auto move_to = [&](std::int64_t n) {
    pos.kind = Pos::At;
    // The key is copied, not looked up later. When the record is deleted or its key moves, the
    // next step still goes on from where the record stood.
    pos.key = upper(rows[n][static_cast<std::size_t>(key)]);
    pos.n = n;
    pos.inclusive = false;
  };

  // The model as it was when the open transaction began.
  struct Saved {
    std::vector<std::int64_t> live, freed;
    std::map<std::int64_t, std::array<std::string, 2>> rows;
  } saved;
  bool stepping = false, changed_in_step = false;
  const int ops = sanitized() ? 2500 : 10000;
  for (int step = 0; step < ops; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (GetParam().steps) {
      if (!stepping) {
        begin_transaction();
        db.exec("BEGIN");
        saved = {live, freed, rows};
        stepping = true;
        changed_in_step = false;
      } else if (pick(200) == 0) {
        ASSERT_EQ(commit_transaction(), 0);
        db.exec("COMMIT");
        stepping = false;
      } else if (pick(600) == 0) {
        abandon_transaction();
        db.exec("ROLLBACK");
        // SQLite undoes its own rows, but these copies must be put back by hand, or numbers given
        // out since the start would still count as live.
        live = saved.live;
        freed = saved.freed;
        rows = saved.rows;
        stepping = false;
        if (changed_in_step) {  // a file the step changed must be SET again
          pos.kind = Pos::None;
          current = 0;
          ASSERT_EQ(TRANS.pointer(), 0);
          ASSERT_EQ(TRANS.next(), 33);
        }
      }
    }
    // ADD is drawn 25 times in 100 and DELETE 10 times, so the file grows on the whole.
    int op = pick(100);
    if (op < 25) {  // ADD
      TRANS.clear();
      TRN.MASTNO = text(1 + pick(3));
      TRN.DESCNO = text(pick(3));
      TRN.REF = text(1 + pick(2));
      // The cost records which step last wrote the record, and PUT stores it negated. Comparing it
      // after a NEXT shows that the latest version was read, not just the right number.
      TRN.COST = step;
      ASSERT_EQ(TRANS.add(), 0);
      std::int64_t n = TRANS.pointer();
      // Any freed number will do, as the test does not fix which is reused. With none free,
      // numbers run without gaps: 12 live records make the next one 13.
      if (!freed.empty()) {
        auto it = std::find(freed.begin(), freed.end(), n);
        ASSERT_NE(it, freed.end()) << "a deleted record's number must be reused";
        freed.erase(it);
      } else {
        ASSERT_EQ(n, static_cast<std::int64_t>(live.size() + 1));
      }
      live.push_back(n);
      changed_in_step = true;
      rows[n] = {k0_of(TRN.MASTNO.trimmed(), TRN.DESCNO.trimmed()), k1_of(TRN.REF.trimmed())};
      db.put(n, rows[n][0], rows[n][1], step);
      current = n;
    } else if (op < 35) {  // PUT of the current record, moving its keys
      // Without a current record this must give 33. Otherwise it writes the buffer as it stands,
      // and the second put() overwrites that, so the model needs only the final buffer.
      int r = TRANS.put();
      if (current == 0) {
        ASSERT_EQ(r, 33);
        continue;
      }
      if (pick(2)) TRN.MASTNO = text(1 + pick(3));
      if (pick(2)) TRN.REF = text(1 + pick(2));
      TRN.COST = -step;
      ASSERT_EQ(TRANS.put(), 0);
      changed_in_step = true;
      // All key fields are read back from the buffer, because an earlier SET or failed GET may
      // have changed even those not drawn here.
      rows[current] = {k0_of(TRN.MASTNO.trimmed(), TRN.DESCNO.trimmed()), k1_of(TRN.REF.trimmed())};
      db.put(current, rows[current][0], rows[current][1], -step);
    } else if (op < 45) {  // DELETE of the current record
      int r = TRANS.del();
      if (current == 0) {
        ASSERT_EQ(r, 33);
        continue;
      }
      ASSERT_EQ(r, 0);
      changed_in_step = true;
      live.erase(std::find(live.begin(), live.end(), current));
      freed.push_back(current);
      rows.erase(current);
      db.del(current);
      // Only the current record is gone. pos stays, and the sequence goes on from the deleted
      // record's place.
      current = 0;
      ASSERT_EQ(TRANS.pointer(), 0);
    } else if (op < 52) {  // SET, in one of its three forms
      key = pick(2);
      const Key& k = key == 0 ? TRN_TRNNDX : TRN_REFNDX;
      int form = pick(3);
      if (form == 0) {
        TRANS.set(k);
        pos.kind = Pos::Both;
      } else {
        TRN.MASTNO = text(1 + pick(3));
        TRN.DESCNO = text(pick(3));
        TRN.REF = text(1 + pick(2));
        std::string kv = key == 0 ? k0_of(TRN.MASTNO.trimmed(), TRN.DESCNO.trimmed()) : k1_of(TRN.REF.trimmed());
        pos.kind = Pos::At;
        pos.key = upper(kv);
        pos.inclusive = true;
        pos.n = 0;
        if (form == 1) {
          TRANS.set_from_buffer(k);
        } else {
          // The number may belong to no record, or to one with another key; it only marks a
          // starting place among equal keys.
          pos.n = pick(static_cast<int>(live.size()) + 3);
          TRANS.set_from_buffer(k, static_cast<std::int32_t>(pos.n));
        }
      }
    } else if (op < 80) {  // NEXT or PREVIOUS
      bool fwd = pick(3) != 0;
      std::int64_t want = expect_step(fwd);
      int r = fwd ? TRANS.next() : TRANS.previous();
      if (want < 0) {
        ASSERT_EQ(r, 33);
        // Running off an end is remembered, so the opposite step returns to the outermost record.
        // The current record is kept, and without a SET the sequence stays unset.
        if (pos.kind != Pos::None) pos.kind = fwd ? Pos::AfterLast : Pos::BeforeFirst;
      } else {
        ASSERT_EQ(r, 0);
        ASSERT_EQ(TRANS.pointer(), want);
        ASSERT_EQ(static_cast<std::int64_t>(TRN.COST), db.one("SELECT CAST(cost AS INTEGER) FROM t WHERE n=?2", "", want));
        current = want;
        move_to(want);
      }
    } else if (op < 85) {  // SKIP
      // Draws -3 to 3. SKIP moves the sequence without reading, so current is left alone, and it
      // stops at the first step that finds nothing.
      int n = pick(7) - 3;
      TRANS.skip(n);
      for (int i = 0; i < std::abs(n); ++i) {
        std::int64_t want = expect_step(n > 0);
        if (want < 0) {
          if (pos.kind != Pos::None) pos.kind = n > 0 ? Pos::AfterLast : Pos::BeforeFirst;
          break;
        }
        move_to(want);
      }
    } else if (op < 90) {  // EOF, BOF
      // Both ask about the step to come, so eof() is already true once NEXT has read the last
      // record.
      bool e = TRANS.eof(), b = TRANS.bof();
      bool none = live.empty() || pos.kind == Pos::None;
      ASSERT_EQ(e, none || expect_step(true) < 0);
      ASSERT_EQ(b, none || expect_step(false) < 0);
    } else if (op < 95) {  // GET by key value
      // The key is drawn apart from the sequence's own, and pos is not touched: GET must not
      // disturb a sequence on either key. Among equal values the lowest record number wins.
      int k = pick(2);
      TRN.MASTNO = text(1 + pick(3));
      TRN.DESCNO = text(pick(3));
      TRN.REF = text(1 + pick(2));
      std::string kv = upper(k == 0 ? k0_of(TRN.MASTNO.trimmed(), TRN.DESCNO.trimmed()) : k1_of(TRN.REF.trimmed()));
      std::int64_t want = db.one(("SELECT n FROM t WHERE upper(k" + std::to_string(k) + ")=? ORDER BY n LIMIT 1").c_str(), kv);
      int r = TRANS.get(k == 0 ? TRN_TRNNDX : TRN_REFNDX);
      if (want < 0) {
        ASSERT_EQ(r, 35);
        ASSERT_EQ(TRANS.pointer(), 0);
        current = 0;
      } else {
        ASSERT_EQ(r, 0);
        ASSERT_EQ(TRANS.pointer(), want);
        current = want;
      }
    } else if (op < 98) {  // GET by record number
      // Covers 0, every number ever given out, and the one just past them: 5 live and 2 freed give
      // 0 to 8.
      std::int32_t n = pick(static_cast<int>(live.size() + freed.size()) + 2);
      int r = TRANS.get(n);
      if (rows.count(n)) {
        ASSERT_EQ(r, 0);
        ASSERT_EQ(TRANS.pointer(), n);
        std::string stored = k0_of(TRN.MASTNO.trimmed(), TRN.DESCNO.trimmed());
        ASSERT_EQ(stored, rows[n][0]);
        current = n;
      } else {
        ASSERT_EQ(r, 35);
        current = 0;
      }
    } else if (op < 99 || pick(4) != 0) {
      // Only a quarter of the draws of 99 get past this, so a reopen or rebuild comes about once
      // in 400 steps, some 25 times in a run of 10000.
      continue;
    } else {  // now and then: close and reopen, or rebuild: the files on disk carry everything
      if (stepping) {
        ASSERT_EQ(commit_transaction(), 0);
        db.exec("COMMIT");
        stepping = false;
      }
      close_all_files();
      if (pick(2))
        ASSERT_EQ(TRANS.open(), 0);
      else
        ASSERT_EQ(TRANS.build(), 0);
      // Neither the sequence nor the current record survives a close.
      pos.kind = Pos::None;
      current = 0;
    }
  }
  if (stepping) {
    ASSERT_EQ(commit_transaction(), 0);
    db.exec("COMMIT");
  }
  // Both keys in full, both directions, after a reopen.
  close_all_files();
  ASSERT_EQ(TRANS.open(), 0);
  for (int k = 0; k < 2; ++k) {
    std::vector<std::int64_t> fwd, back;
    TRANS.set(k == 0 ? TRN_TRNNDX : TRN_REFNDX);
    while (TRANS.next() == 0) fwd.push_back(TRANS.pointer());
    TRANS.set(k == 0 ? TRN_TRNNDX : TRN_REFNDX);
    while (TRANS.previous() == 0) back.push_back(TRANS.pointer());
    // PREVIOUS must be the exact mirror of NEXT, with equal keys in falling record number, so the
    // reversed list has to match the same query.
    std::reverse(back.begin(), back.end());
    std::vector<std::int64_t> want = db.order(k);
    EXPECT_EQ(fwd, want);
    EXPECT_EQ(back, want);
  }
  EXPECT_EQ(TRANS.record_count(), static_cast<std::int64_t>(live.size()));
}

// A unique key: ADD and PUT are refused with 40 exactly when SQLite's unique index on
// upper(value) refuses the same row, and DUPLICATE agrees beforehand.
TEST_F(FilesTest, UniqueKeyRefusalsAgreeWithSqlite) {
  FaultEnv sized;
  sized.set_sizes({.key_node_entries = 5});
  sized.skip_real_syncs(true);
  ScopedEnv scoped(sized);
  ASSERT_EQ(LOCATES.create(), 0);
  Oracle db;
  // put() runs only after the file has accepted a value, and the expected refusals come from
  // count(*), so this index should never find a row to displace.
  db.exec("CREATE UNIQUE INDEX u ON t(upper(k0))");
  std::mt19937 rng(99);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto name = [&] {
    std::string s;
    // Lengths 1 to 4 over four folded letters make 4 + 16 + 64 + 256 = 340 different names, few
    // enough for frequent refusals.
    for (int i = 0, n = 1 + pick(4); i < n; ++i) s += "aAbBcCdD"[pick(8)];
    s.resize(10, ' ');
    return s;
  };
  std::vector<std::int64_t> live;
  const int ops = sanitized() ? 1500 : 6000;
  for (int step = 0; step < ops; ++step) {
    SCOPED_TRACE(step);
    int op = pick(10);
    if (op < 5) {
      LOCATES.clear();
      std::string v = name();
      LOC.LOCATE = v;
      // DUPLICATE leaves the current record out; ADD counts every record.
      bool dup_before = LOCATES.duplicate(LOC_LOCNDX);
      std::int64_t others =
          db.one("SELECT count(*) FROM t WHERE upper(k0)=? AND n<>?2", upper(v), LOCATES.pointer());
      std::int64_t taken = db.one("SELECT count(*) FROM t WHERE upper(k0)=?", upper(v));
      ASSERT_EQ(dup_before, others > 0);
      int r = LOCATES.add();
      ASSERT_EQ(r, taken > 0 ? 40 : 0);
      if (r == 0) {
        db.put(LOCATES.pointer(), v, "", 0);
        live.push_back(LOCATES.pointer());
      }
    } else if (op < 8 && !live.empty()) {
      std::int64_t n = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
      ASSERT_EQ(LOCATES.get(static_cast<std::int32_t>(n)), 0);
      std::string v = name();
      LOC.LOCATE = v;
      // The record's own row is left out, so changing "Ab" to "aB" in place is no collision.
      std::int64_t taken = db.one("SELECT count(*) FROM t WHERE upper(k0)=? AND n<>?2", upper(v), n);
      ASSERT_EQ(LOCATES.duplicate(), taken > 0);
      int r = LOCATES.put();
      ASSERT_EQ(r, taken > 0 ? 40 : 0);
      if (r == 0) db.put(n, v, "", 0);
    } else if (!live.empty()) {
      // An empty file leaves nothing to change or delete, so draws of 5 and above then pass
      // without effect.
      std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(live.size())));
      ASSERT_EQ(LOCATES.get(static_cast<std::int32_t>(live[i])), 0);
      ASSERT_EQ(LOCATES.del(), 0);
      db.del(live[i]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::vector<std::int64_t> got;
  LOCATES.set(LOC_LOCNDX);
  while (LOCATES.next() == 0) got.push_back(LOCATES.pointer());
  EXPECT_EQ(got, db.order(0));
}

// Shapes that differ only in the last flag share a seed, but the extra draws for transactions soon
// send them different ways.
INSTANTIATE_TEST_SUITE_P(PageSizes, OracleTest,
                         ::testing::Values(Shape{0, 0, 0}, Shape{4, 0, 0}, Shape{7, 0, 0}, Shape{5, 8, 8},
                                           Shape{0, 8, 8}, Shape{0, 0, 0, true}, Shape{5, 8, 8, true}));

}  // namespace
}  // namespace talloway::testing
