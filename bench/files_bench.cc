// files_bench [N] [DIR]: the file manager against SQLite and LMDB on the same
// workload: N (default 1,000,000) records of the maintenance-schedule shape with its
// two unique keys. Phases: ADD of all, 100,000 random GET by key, 100,000 random GET
// by record number, a full NEXT and a full PREVIOUS scan in key order reading each
// record, 100,000 PUTs that move a key, 1,000 PUTs each durable on its own (what a
// form's write costs), DELETE of every second record, and BUILD of
// both keys from the data file (SQLite: CREATE INDEX of both; LMDB: refilling both
// index databases). Durability is the same for all three: each writing phase is one
// step made durable (synced) at its end (ours: a transaction; SQLite: WAL,
// synchronous=FULL, one BEGIN/COMMIT; LMDB: one write transaction, synced commit);
// the synced PUTs are one such step each (ours: one commit of the log).
// Each engine runs in its own process and the phases are started in turn, so that the
// three meet the same conditions; read-only phases are run three times (medians).
// Prints each time and the speed-ups (their time divided by ours). A third argument
// "ours" runs the file manager alone; --runs R (default 3) runs the whole workload R
// times, each in fresh files: the figures are medians over the runs (and the read
// phases' repeats), with the spread (slowest less fastest, over the median).
// Beside the synced PUTs, the floor any engine pays for them: 1,000 writes of one
// 4 KiB page, each followed by fdatasync, into a file written and synced beforehand
// (no allocation, no size change), in the same directory, once per run.
// Then start-up after a kill, at 1,000 and at N records: a writer child making synced
// PUTs (ours: every file open as the program has them; SQLite: autocommit; LMDB: one
// transaction each) is killed with SIGKILL after 1,000 of them, in the middle of the
// next; then the time from exec to the files open (a process that opens them and
// reads one record: ours as start-up opens them, log read, no rebuild), and for ours
// also from exec of the program to its title screen (on a pseudo-terminal). Three
// kills each; the files are in the OS's cache.
// With --pg (or TALLOWAY_BENCH_PG, pg_server.h) the same phases also run on the
// program's PostgreSQL engine, in a fresh database of a server with fsync and
// synchronous_commit on (printed): each writing phase one transaction, each synced
// PUT a commit of its own. (Its BUILD only checks the table: the keys are columns
// written with every record.) A quarter of a million records or fewer suit it: every
// operation is a round trip to the server.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef TALLOWAY_HAVE_LMDB
#include <lmdb.h>
#endif

#include "domain/records.h"
#include "files/file_engine.h"
#include "files/record_codec.h"
#include "pg_server.h"
#include "sqlite_peer.h"

using namespace talloway;
using talloway::bench::configure_sqlite;
using talloway::bench::kSqliteConfig;

namespace {

struct Workload {
  int n = 1000000;
  std::vector<int> add_order;   // i-th ADD gets the values of pair add_order[i]
  std::vector<int> get_keys;    // pairs looked up by key
  std::vector<int> get_numbers; // record numbers read
  std::vector<int> put_numbers; // records whose key is moved
};

std::string mastno_of(int pair) {
  char b[16];
  std::snprintf(b, sizeof b, "E%06d", pair / 10);
  return b;
}
std::string descno_of(int pair) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", pair % 10);
  return b;
}
std::string moved_mastno(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "Z%06d", i);
  return b;
}

// The moved key values of the synced PUTs, apart from the others.
std::string synced_mastno(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "Y%06d", i);
  return b;
}
constexpr int kSyncedPuts = 1000;  // each its own durable operation: what a form costs

void fill_record(int pair, int i) {
  PLXAINT.clear();
  MNT.MASTNO = mastno_of(pair);
  MNT.DESCNO = descno_of(pair);
  MNT.NAME = "EQUIPMENT " + std::to_string(pair);
  MNT.MDESC = "DESCRIPTION " + descno_of(pair);
  MNT.DYINTERVL = static_cast<std::int16_t>(1 + i % 365);
  MNT.LAST = 70000 + i % 5000;
  MNT.NEXT = MNT.LAST + MNT.DYINTERVL;
  MNT.LASCOST = i * 0.25;
  MNT.COSTODAT = i * 1.5;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

volatile double g_sink = 0;

// Each engine runs in a process of its own; the parent starts every phase in turn
// (so that the engines meet the same conditions on a busy machine) by writing a byte
// to g_go, and reads the phase's time back from g_done. Read-only phases run three
// times each, the engines taking turns; the parent reports medians.
int g_go = -1, g_done = -1;

int reps_of(const std::string& name) {
  return name.rfind("GET", 0) == 0 || name.find("scan") != std::string::npos ? 3 : 1;
}

double phase(const std::string& name, const std::function<void()>& f) {
  double last = 0;
  for (int r = 0; r < reps_of(name); ++r) {
    char c;
    if (read(g_go, &c, 1) != 1) std::exit(1);
    last = seconds(f);
    if (write(g_done, &last, sizeof last) != sizeof last) std::exit(1);
  }
  return last;
}

// ---------------------------------------------------------------- ours
std::map<std::string, double> run_ours(const Workload& w, const std::string& dir) {
  std::map<std::string, double> t;
  std::filesystem::create_directories(dir);
  set_data_directory(dir);
  PLXAINT.create();
  t["ADD"] = phase("ADD", [&] {
    begin_step();
    for (int i = 0; i < w.n; ++i) {
      fill_record(w.add_order[i], i);
      if (PLXAINT.add() != 0) std::abort();
    }
    commit_step();
  });
  t["GET by key"] = phase("GET by key", [&] {
    for (int p : w.get_keys) {
      MNT.MASTNO = mastno_of(p);
      MNT.DESCNO = descno_of(p);
      if (PLXAINT.get(MNT_MASTNDX) != 0) std::abort();
      g_sink = g_sink + MNT.COSTODAT;
    }
  });
  t["GET by number"] = phase("GET by number", [&] {
    for (int n : w.get_numbers) {
      if (PLXAINT.get(n) != 0) std::abort();
      g_sink = g_sink + MNT.COSTODAT;
    }
  });
  t["NEXT scan"] = phase("NEXT scan", [&] {
    PLXAINT.set(MNT_MASTNDX);
    long c = 0;
    while (PLXAINT.next() == 0) {
      g_sink = g_sink + MNT.COSTODAT;
      ++c;
    }
    if (c != w.n) std::abort();
  });
  t["PREVIOUS scan"] = phase("PREVIOUS scan", [&] {
    PLXAINT.set(MNT_MASTNDX);
    long c = 0;
    while (PLXAINT.previous() == 0) {
      g_sink = g_sink + MNT.COSTODAT;
      ++c;
    }
    if (c != w.n) std::abort();
  });
  t["PUT moving a key"] = phase("PUT moving a key", [&] {
    begin_step();
    for (std::size_t i = 0; i < w.put_numbers.size(); ++i) {
      if (PLXAINT.get(w.put_numbers[i]) != 0) std::abort();
      MNT.MASTNO = moved_mastno(static_cast<int>(i));
      if (PLXAINT.put() != 0) std::abort();
    }
    commit_step();
  });
  t["1000 synced PUTs"] = phase("1000 synced PUTs", [&] {
    // Outside a step: each PUT returns once it is durable (one sync of the log).
    for (int i = 0; i < std::min<int>(kSyncedPuts, static_cast<int>(w.put_numbers.size())); ++i) {
      if (PLXAINT.get(w.put_numbers[static_cast<std::size_t>(i)]) != 0) std::abort();
      MNT.MASTNO = synced_mastno(i);
      if (PLXAINT.put() != 0) std::abort();
    }
  });
  t["DELETE every 2nd"] = phase("DELETE every 2nd", [&] {
    begin_step();
    for (int n = 2; n <= w.n; n += 2) {
      if (PLXAINT.get(n) != 0 || PLXAINT.del() != 0) std::abort();
    }
    commit_step();
  });
  close_all_files();
  t["BUILD both keys"] = phase("BUILD both keys", [&] {
    if (PLXAINT.build() != 0) std::abort();
  });
  if (PLXAINT.record_count() != w.n - w.n / 2) std::abort();
  close_all_files();
  return t;
}

// ---------------------------------------------------------------- SQLite
void sq(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err);
    std::abort();
  }
}
sqlite3_stmt* prep(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return s;
}
void read_row(sqlite3_stmt* s) {
  // Every column into a record buffer, as the file manager fills MNT.
  MNT.MASTNO = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  MNT.DESCNO = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
  MNT.NAME = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
  MNT.MDESC = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
  MNT.DYINTERVL = static_cast<std::int16_t>(sqlite3_column_int(s, 5));
  MNT.LAST = sqlite3_column_int(s, 6);
  MNT.NEXT = sqlite3_column_int(s, 7);
  MNT.LASCOST = sqlite3_column_double(s, 8);
  MNT.PERIOD = sqlite3_column_double(s, 9);
  MNT.COSTODAT = sqlite3_column_double(s, 10);
  g_sink = g_sink + MNT.COSTODAT;
}

std::map<std::string, double> run_sqlite(const Workload& w, const std::string& dir) {
  std::map<std::string, double> t;
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.db").c_str(), &db);
  configure_sqlite(db);
  sq(db, "CREATE TABLE t(n INTEGER PRIMARY KEY, mastno TEXT, descno TEXT, name TEXT, mdesc TEXT, dyintervl INTEGER, "
         "last INTEGER, next INTEGER, lascost REAL, period REAL, costodat REAL)");
  sq(db, "CREATE UNIQUE INDEX k1 ON t(mastno, descno)");
  sq(db, "CREATE UNIQUE INDEX k2 ON t(descno, mastno)");
  auto bind_text = [](sqlite3_stmt* s, int i, const Str<20>& v) {
    std::string x = v.trimmed();
    sqlite3_bind_text(s, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
  };
  t["ADD"] = phase("ADD", [&] {
    sqlite3_stmt* ins = prep(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    sq(db, "BEGIN");
    for (int i = 0; i < w.n; ++i) {
      fill_record(w.add_order[i], i);
      sqlite3_bind_int(ins, 1, i + 1);
      std::string m = MNT.MASTNO.trimmed(), d = MNT.DESCNO.trimmed();
      sqlite3_bind_text(ins, 2, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      bind_text(ins, 4, MNT.NAME);
      bind_text(ins, 5, MNT.MDESC);
      sqlite3_bind_int(ins, 6, MNT.DYINTERVL);
      sqlite3_bind_int(ins, 7, MNT.LAST);
      sqlite3_bind_int(ins, 8, MNT.NEXT);
      sqlite3_bind_double(ins, 9, MNT.LASCOST);
      sqlite3_bind_double(ins, 10, MNT.PERIOD);
      sqlite3_bind_double(ins, 11, MNT.COSTODAT);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    sq(db, "COMMIT");
    sqlite3_finalize(ins);
  });
  t["GET by key"] = phase("GET by key", [&] {
    sqlite3_stmt* s = prep(db, "SELECT * FROM t WHERE mastno=? AND descno=?");
    for (int p : w.get_keys) {
      std::string m = mastno_of(p), d = descno_of(p);
      sqlite3_bind_text(s, 1, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(s) != SQLITE_ROW) std::abort();
      read_row(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  t["GET by number"] = phase("GET by number", [&] {
    sqlite3_stmt* s = prep(db, "SELECT * FROM t WHERE n=?");
    for (int n : w.get_numbers) {
      sqlite3_bind_int(s, 1, n);
      if (sqlite3_step(s) != SQLITE_ROW) std::abort();
      read_row(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  auto scan = [&](const char* sql) {
    sqlite3_stmt* s = prep(db, sql);
    long c = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      read_row(s);
      ++c;
    }
    sqlite3_finalize(s);
    if (c != w.n) std::abort();
  };
  t["NEXT scan"] = phase("NEXT scan", [&] { scan("SELECT * FROM t ORDER BY mastno, descno"); });
  t["PREVIOUS scan"] = phase("PREVIOUS scan", [&] { scan("SELECT * FROM t ORDER BY mastno DESC, descno DESC"); });
  t["PUT moving a key"] = phase("PUT moving a key", [&] {
    sqlite3_stmt* s = prep(db, "UPDATE t SET mastno=? WHERE n=?");
    sq(db, "BEGIN");
    for (std::size_t i = 0; i < w.put_numbers.size(); ++i) {
      std::string m = moved_mastno(static_cast<int>(i));
      sqlite3_bind_text(s, 1, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, w.put_numbers[i]);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
      sqlite3_reset(s);
    }
    sq(db, "COMMIT");
    sqlite3_finalize(s);
  });
  t["1000 synced PUTs"] = phase("1000 synced PUTs", [&] {
    // Autocommit: each UPDATE its own transaction, synced as the others are.
    sqlite3_stmt* s = prep(db, "UPDATE t SET mastno=? WHERE n=?");
    for (int i = 0; i < std::min<int>(kSyncedPuts, static_cast<int>(w.put_numbers.size())); ++i) {
      std::string m = synced_mastno(i);
      sqlite3_bind_text(s, 1, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, w.put_numbers[static_cast<std::size_t>(i)]);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  t["DELETE every 2nd"] = phase("DELETE every 2nd", [&] {
    sqlite3_stmt* s = prep(db, "DELETE FROM t WHERE n=?");
    sq(db, "BEGIN");
    for (int n = 2; n <= w.n; n += 2) {
      sqlite3_bind_int(s, 1, n);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
      sqlite3_reset(s);
    }
    sq(db, "COMMIT");
    sqlite3_finalize(s);
  });
  sq(db, "DROP INDEX k1");
  sq(db, "DROP INDEX k2");
  t["BUILD both keys"] = phase("BUILD both keys", [&] {
    sq(db, "BEGIN");
    sq(db, "CREATE UNIQUE INDEX k1 ON t(mastno, descno)");
    sq(db, "CREATE UNIQUE INDEX k2 ON t(descno, mastno)");
    sq(db, "COMMIT");
  });
  sqlite3_close(db);
  return t;
}

// ---------------------------------------------------------------- LMDB
#ifdef TALLOWAY_HAVE_LMDB
void ck(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb: %s: %s\n", what, mdb_strerror(rc));
    std::abort();
  }
}

std::map<std::string, double> run_lmdb(const Workload& w, const std::string& dir) {
  std::map<std::string, double> t;
  std::filesystem::create_directories(dir);
  MDB_env* env = nullptr;
  ck(mdb_env_create(&env), "create");
  ck(mdb_env_set_maxdbs(env, 4), "maxdbs");
  ck(mdb_env_set_mapsize(env, std::size_t(8) << 30), "mapsize");
  ck(mdb_env_open(env, dir.c_str(), 0, 0644), "open");
  MDB_dbi recs, k1, k2;
  {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    ck(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &recs), "dbi");
    ck(mdb_dbi_open(txn, "k1", MDB_CREATE, &k1), "dbi");
    ck(mdb_dbi_open(txn, "k2", MDB_CREATE, &k2), "dbi");
    ck(mdb_txn_commit(txn), "commit");
  }
  std::vector<std::uint8_t> rec(PLXAINT_DECL.record_width);
  auto key_of = [](const std::uint8_t* r, int k, std::uint8_t* out) { form_key(PLXAINT_DECL, k, r, out); };
  auto put_indexes = [&](MDB_txn* txn, const std::uint8_t* r, unsigned n, unsigned flags) {
    std::uint8_t kv[10];
    MDB_val val{sizeof n, &n};
    for (int k = 0; k < 2; ++k) {
      key_of(r, k, kv);
      MDB_val key{10, kv};
      ck(mdb_put(txn, k == 0 ? k1 : k2, &key, &val, flags), "put index");
    }
  };
  auto del_indexes = [&](MDB_txn* txn, const std::uint8_t* r) {
    std::uint8_t kv[10];
    for (int k = 0; k < 2; ++k) {
      key_of(r, k, kv);
      MDB_val key{10, kv};
      ck(mdb_del(txn, k == 0 ? k1 : k2, &key, nullptr), "del index");
    }
  };
  t["ADD"] = phase("ADD", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    for (int i = 0; i < w.n; ++i) {
      fill_record(w.add_order[i], i);
      encode_record(PLXAINT_DECL, &MNT, rec.data());
      unsigned n = static_cast<unsigned>(i + 1);
      MDB_val key{sizeof n, &n}, val{rec.size(), rec.data()};
      ck(mdb_put(txn, recs, &key, &val, MDB_APPEND), "put");
      put_indexes(txn, rec.data(), n, MDB_NOOVERWRITE);
    }
    ck(mdb_txn_commit(txn), "commit");
  });
  auto read_rec = [&](MDB_txn* txn, unsigned n) {
    MDB_val key{sizeof n, &n}, val;
    ck(mdb_get(txn, recs, &key, &val), "get");
    decode_record(PLXAINT_DECL, static_cast<const std::uint8_t*>(val.mv_data), &MNT);
    g_sink = g_sink + MNT.COSTODAT;
  };
  t["GET by key"] = phase("GET by key", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    std::uint8_t kv[10];
    for (int p : w.get_keys) {
      MNT.MASTNO = mastno_of(p);
      MNT.DESCNO = descno_of(p);
      std::memcpy(kv, MNT.MASTNO.data(), 7);
      std::memcpy(kv + 7, MNT.DESCNO.data(), 3);
      MDB_val key{10, kv}, val;
      ck(mdb_get(txn, k1, &key, &val), "get index");
      unsigned n;
      std::memcpy(&n, val.mv_data, sizeof n);
      read_rec(txn, n);
    }
    mdb_txn_abort(txn);
  });
  t["GET by number"] = phase("GET by number", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    for (int n : w.get_numbers) read_rec(txn, static_cast<unsigned>(n));
    mdb_txn_abort(txn);
  });
  auto scan = [&](bool fwd) {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_cursor* c;
    ck(mdb_cursor_open(txn, k1, &c), "cursor");
    MDB_val key, val;
    long count = 0;
    for (int rc = mdb_cursor_get(c, &key, &val, fwd ? MDB_FIRST : MDB_LAST); rc == 0;
         rc = mdb_cursor_get(c, &key, &val, fwd ? MDB_NEXT : MDB_PREV)) {
      unsigned n;
      std::memcpy(&n, val.mv_data, sizeof n);
      read_rec(txn, n);
      ++count;
    }
    mdb_cursor_close(c);
    mdb_txn_abort(txn);
    if (count != w.n) std::abort();
  };
  t["NEXT scan"] = phase("NEXT scan", [&] { scan(true); });
  t["PREVIOUS scan"] = phase("PREVIOUS scan", [&] { scan(false); });
  t["PUT moving a key"] = phase("PUT moving a key", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    for (std::size_t i = 0; i < w.put_numbers.size(); ++i) {
      unsigned n = static_cast<unsigned>(w.put_numbers[i]);
      MDB_val key{sizeof n, &n}, val;
      ck(mdb_get(txn, recs, &key, &val), "get");
      std::memcpy(rec.data(), val.mv_data, rec.size());
      del_indexes(txn, rec.data());
      std::string m = moved_mastno(static_cast<int>(i));
      std::memcpy(rec.data(), m.data(), 7);
      MDB_val nv{rec.size(), rec.data()};
      ck(mdb_put(txn, recs, &key, &nv, 0), "put");
      put_indexes(txn, rec.data(), n, MDB_NOOVERWRITE);
    }
    ck(mdb_txn_commit(txn), "commit");
  });
  t["1000 synced PUTs"] = phase("1000 synced PUTs", [&] {
    // A transaction each, committed (and synced) one by one.
    for (int i = 0; i < std::min<int>(kSyncedPuts, static_cast<int>(w.put_numbers.size())); ++i) {
      MDB_txn* txn;
      ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
      unsigned n = static_cast<unsigned>(w.put_numbers[static_cast<std::size_t>(i)]);
      MDB_val key{sizeof n, &n}, val;
      ck(mdb_get(txn, recs, &key, &val), "get");
      std::memcpy(rec.data(), val.mv_data, rec.size());
      del_indexes(txn, rec.data());
      std::string m = synced_mastno(i);
      std::memcpy(rec.data(), m.data(), 7);
      MDB_val nv{rec.size(), rec.data()};
      ck(mdb_put(txn, recs, &key, &nv, 0), "put");
      put_indexes(txn, rec.data(), n, MDB_NOOVERWRITE);
      ck(mdb_txn_commit(txn), "commit");
    }
  });
  t["DELETE every 2nd"] = phase("DELETE every 2nd", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    for (int i = 2; i <= w.n; i += 2) {
      unsigned n = static_cast<unsigned>(i);
      MDB_val key{sizeof n, &n}, val;
      ck(mdb_get(txn, recs, &key, &val), "get");
      std::memcpy(rec.data(), val.mv_data, rec.size());
      del_indexes(txn, rec.data());
      ck(mdb_del(txn, recs, &key, nullptr), "del");
    }
    ck(mdb_txn_commit(txn), "commit");
  });
  t["BUILD both keys"] = phase("BUILD both keys", [&] {
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    ck(mdb_drop(txn, k1, 0), "drop");
    ck(mdb_drop(txn, k2, 0), "drop");
    MDB_cursor* c;
    ck(mdb_cursor_open(txn, recs, &c), "cursor");
    MDB_val key, val;
    for (int rc = mdb_cursor_get(c, &key, &val, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
      unsigned n;
      std::memcpy(&n, key.mv_data, sizeof n);
      put_indexes(txn, static_cast<const std::uint8_t*>(val.mv_data), n, 0);
    }
    mdb_cursor_close(c);
    ck(mdb_txn_commit(txn), "commit");
  });
  mdb_env_close(env);
  return t;
}
#endif


// ---------------------------------------------------------------- start-up after a kill
constexpr int kWritesBeforeKill = 1000;

// Opens LMDB the one way every phase does (synced commits: no MDB_NOSYNC).
#ifdef TALLOWAY_HAVE_LMDB
MDB_env* open_lmdb_env(const std::string& dir, MDB_dbi* recs) {
  MDB_env* env = nullptr;
  ck(mdb_env_create(&env), "create");
  ck(mdb_env_set_maxdbs(env, 4), "maxdbs");
  ck(mdb_env_set_mapsize(env, std::size_t(8) << 30), "mapsize");
  ck(mdb_env_open(env, dir.c_str(), 0, 0644), "open");
  MDB_txn* txn;
  ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  ck(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, recs), "dbi");
  ck(mdb_txn_commit(txn), "commit");
  return env;
}
#endif

// The files of an engine with n records, in dir (a child process makes them).
void populate(const std::string& engine, const std::string& dir, int n) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  pid_t pid = fork();
  if (pid == 0) {
    if (engine == "ours") {
      set_data_directory(dir);
      for (ManagedFile* f : ALL_FILES)
        if (f->create() != 0) _exit(1);
      begin_step();
      for (int i = 0; i < n; ++i) {
        fill_record(i, i);
        if (PLXAINT.add() != 0) _exit(1);
      }
      commit_step();
      close_all_files();
    } else if (engine == "SQLite") {
      sqlite3* db = nullptr;
      sqlite3_open((dir + "/bench.db").c_str(), &db);
      configure_sqlite(db);
      sq(db, "CREATE TABLE t(n INTEGER PRIMARY KEY, mastno TEXT, descno TEXT, name TEXT, mdesc TEXT)");
      sq(db, "CREATE UNIQUE INDEX k1 ON t(mastno, descno)");
      sq(db, "CREATE UNIQUE INDEX k2 ON t(descno, mastno)");
      sqlite3_stmt* ins = prep(db, "INSERT INTO t VALUES(?,?,?,?,?)");
      sq(db, "BEGIN");
      for (int i = 0; i < n; ++i) {
        fill_record(i, i);
        std::string m = MNT.MASTNO.trimmed(), d = MNT.DESCNO.trimmed(), nm = MNT.NAME.trimmed(),
                    md = MNT.MDESC.trimmed();
        sqlite3_bind_int(ins, 1, i + 1);
        sqlite3_bind_text(ins, 2, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, nm.data(), static_cast<int>(nm.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, md.data(), static_cast<int>(md.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) _exit(1);
        sqlite3_reset(ins);
      }
      sq(db, "COMMIT");
      sqlite3_finalize(ins);
      sqlite3_close(db);
    }
#ifdef TALLOWAY_HAVE_LMDB
    else {
      MDB_dbi recs;
      MDB_env* env = open_lmdb_env(dir, &recs);
      MDB_txn* txn;
      ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
      std::vector<std::uint8_t> rec(PLXAINT_DECL.record_width);
      for (int i = 0; i < n; ++i) {
        fill_record(i, i);
        encode_record(PLXAINT_DECL, &MNT, rec.data());
        unsigned k = static_cast<unsigned>(i + 1);
        MDB_val key{sizeof k, &k}, val{rec.size(), rec.data()};
        ck(mdb_put(txn, recs, &key, &val, MDB_APPEND), "put");
      }
      ck(mdb_txn_commit(txn), "commit");
      mdb_env_close(env);
    }
#endif
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "could not make the %s files\n", engine.c_str());
    std::exit(1);
  }
}

// A writer child making synced changes of random records until it is killed; returns
// once it has acknowledged kWritesBeforeKill of them, killed.
void write_then_kill(const std::string& engine, const std::string& dir, int n, std::uint32_t seed) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::mt19937 rng(seed);
    auto ack = [&] {
      char c = 1;
      if (write(fds[1], &c, 1) != 1) _exit(1);
    };
    if (engine == "ours") {
      set_data_directory(dir);
      for (ManagedFile* f : ALL_FILES)
        if (f->open() != 0) _exit(2);
      for (long i = 0;; ++i) {
        if (PLXAINT.get(1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(n))) != 0) _exit(3);
        MNT.NAME = "CHANGED " + std::to_string(i);
        if (PLXAINT.put() != 0) _exit(3);
        ack();
      }
    } else if (engine == "SQLite") {
      sqlite3* db = nullptr;
      sqlite3_open((dir + "/bench.db").c_str(), &db);
      configure_sqlite(db);
      sqlite3_stmt* s = prep(db, "UPDATE t SET name=? WHERE n=?");
      for (long i = 0;; ++i) {
        std::string v = "CHANGED " + std::to_string(i);
        sqlite3_bind_text(s, 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, 1 + static_cast<int>(rng() % static_cast<unsigned>(n)));
        if (sqlite3_step(s) != SQLITE_DONE) _exit(3);
        sqlite3_reset(s);
        ack();
      }
    }
#ifdef TALLOWAY_HAVE_LMDB
    else {
      MDB_dbi recs;
      MDB_env* env = open_lmdb_env(dir, &recs);
      std::vector<std::uint8_t> rec(PLXAINT_DECL.record_width);
      for (long i = 0;; ++i) {
        MDB_txn* txn;
        ck(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
        unsigned k = 1 + static_cast<unsigned>(rng() % static_cast<unsigned>(n));
        MDB_val key{sizeof k, &k}, val;
        ck(mdb_get(txn, recs, &key, &val), "get");
        std::memcpy(rec.data(), val.mv_data, rec.size());
        rec[20] = static_cast<std::uint8_t>('A' + i % 26);
        MDB_val nv{rec.size(), rec.data()};
        ck(mdb_put(txn, recs, &key, &nv, 0), "put");
        ck(mdb_txn_commit(txn), "commit");
        ack();
      }
    }
#endif
    _exit(0);
  }
  close(fds[1]);
  char c;
  for (int i = 0; i < kWritesBeforeKill; ++i)
    if (read(fds[0], &c, 1) != 1) {
      std::fprintf(stderr, "the %s writer stopped\n", engine.c_str());
      std::exit(1);
    }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// This program again (`--open ENGINE DIR`): opens the files and reads one record, then
// says "ok" on standard output. The time from before the exec to that word.
double timed_open(const std::string& engine, const std::string& dir) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "files_bench", "--open", engine.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[8] = {};
  bool ok = read(fds[0], buf, 2) == 2 && buf[0] == 'o' && buf[1] == 'k';
  double t = since(t0);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) {
    std::fprintf(stderr, "%s: the files did not open after the kill (status %d)\n", engine.c_str(), status);
    std::exit(1);
  }
  return t;
}

int open_mode(const std::string& engine, const std::string& dir) {
  if (engine == "ours") {
    set_data_directory(dir);
    // As the program's start opens them: 0 from every file means no rebuild was needed.
    for (ManagedFile* f : ALL_FILES)
      if (f->open() != 0) return 2;
    if (PLXAINT.get(1) != 0) return 3;
  } else if (engine == "SQLite") {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK) return 2;
    configure_sqlite(db);
    sqlite3_stmt* s = prep(db, "SELECT * FROM t WHERE n=1");
    if (sqlite3_step(s) != SQLITE_ROW) return 3;
    sqlite3_finalize(s);
  }
#ifdef TALLOWAY_HAVE_LMDB
  else {
    MDB_dbi recs;
    MDB_env* env = open_lmdb_env(dir, &recs);
    MDB_txn* txn;
    ck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    unsigned k = 1;
    MDB_val key{sizeof k, &k}, val;
    ck(mdb_get(txn, recs, &key, &val), "get");
  }
#endif
  if (write(1, "ok", 2) != 2) return 4;
  _exit(0);  // as killed: nothing closed, the time is the start's alone
}

// The program itself on a pseudo-terminal of 80 x 25: the time from before its exec
// until "Press ENTER to continue..." of the title screen has been written (it opens
// every file before the title).
double timed_title(const std::string& dir) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    execl(TALLOWAY_BINARY, "talloway", "--data-dir", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  char buf[4096];
  double t = -1;
  while (t < 0 && since(t0) < 30) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    if (out.find("continue...") != std::string::npos) t = since(t0);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (t < 0) {
    std::fprintf(stderr, "the program did not reach its title screen after the kill\n");
    std::exit(1);
  }
  return t;
}

// The floor of a durable operation on this disk: kSyncedPuts times one 4 KiB pwrite
// and fdatasync into a file laid out and synced beforehand; seconds, or -1.
double synced_write_floor(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/floor";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  std::vector<char> page(4096, 'x');
  bool ok = true;
  for (int i = 0; i < kSyncedPuts && ok; ++i)
    ok = ::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i) * 4096) == 4096;
  ok = ok && ::fsync(fd) == 0;
  const auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < kSyncedPuts && ok; ++i) {
    page[0] = static_cast<char>(i);
    ok = ::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i) * 4096) == 4096 && ::fdatasync(fd) == 0;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  ::close(fd);
  std::filesystem::remove(path);
  return ok ? secs : -1;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void startup_lines(int n, const std::string& base, const std::vector<std::string>& engines) {
  std::map<std::string, std::vector<double>> open_t;
  std::vector<double> title_t;
  for (const std::string& e : engines) populate(e, base + "/start_" + e, n);
  for (int rep = 0; rep < 3; ++rep) {
    for (const std::string& e : engines) {
      std::string dir = base + "/start_" + e;
      write_then_kill(e, dir, n, 77u + static_cast<std::uint32_t>(rep));
      open_t[e].push_back(timed_open(e, dir));
      if (e == "ours") {
        // Killed again, then the program started on the same files.
        write_then_kill(e, dir, n, 177u + static_cast<std::uint32_t>(rep));
        title_t.push_back(timed_title(dir));
      }
    }
  }
  auto med = [&](const std::string& e) { return open_t.count(e) ? median_of(open_t[e]) : 0.0; };
  char label[64];
  std::snprintf(label, sizeof label, "start %dK, open", n / 1000);
  double o = med("ours"), q = med("SQLite"), l = med("LMDB");
  std::printf("%-18s %10.4f %10.4f %10.4f %9.2fx %9.2fx\n", label, o, q, l, q / o, l / o);
  std::snprintf(label, sizeof label, "start %dK, title", n / 1000);
  std::printf("%-18s %10.4f %10s %10s\n", label, median_of(title_t), "", "");
  for (const std::string& e : engines) std::filesystem::remove_all(base + "/start_" + e);
}

}  // namespace

int main(int argc, char** argv) {
  const bool pg = bench_pg::Server::wanted(argc, argv);
  bench_pg::Server server;
  if (pg) server.start_or_exit("files_bench");
  std::vector<std::string> args;
  int runs = 3;
  bool start_only = false;  // only the start-up lines
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--open" && i + 2 < argc) return open_mode(argv[i + 1], argv[i + 2]);
    if (a == "--start-only") {
      start_only = true;
      continue;
    }
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    args.push_back(a);
  }
  Workload w;
  if (args.size() > 0) w.n = std::max(1000, std::atoi(args[0].c_str()));
  std::string base = args.size() > 1 ? args[1] : "/tmp/talloway_files_bench." + std::to_string(getpid());
  std::mt19937 rng(20261220);
  w.add_order.resize(static_cast<std::size_t>(w.n));
  for (int i = 0; i < w.n; ++i) w.add_order[i] = i;
  std::shuffle(w.add_order.begin(), w.add_order.end(), rng);
  int lookups = std::min(100000, w.n);
  for (int i = 0; i < lookups; ++i) {
    w.get_keys.push_back(static_cast<int>(rng() % static_cast<unsigned>(w.n)));
    w.get_numbers.push_back(1 + static_cast<int>(rng() % static_cast<unsigned>(w.n)));
  }
  std::vector<int> perm(static_cast<std::size_t>(w.n));
  for (int i = 0; i < w.n; ++i) perm[i] = i + 1;
  std::shuffle(perm.begin(), perm.end(), rng);
  w.put_numbers.assign(perm.begin(), perm.begin() + lookups);

  std::printf("files_bench: %d records of %u bytes (PLXAINT shape, two unique keys), in %s, %d runs\n", w.n,
              PLXAINT_DECL.record_width, base.c_str(), runs);
  std::printf("durability: each writing phase is one step synced at its end, for all engines;\n"
              "  the synced PUTs are one durable operation each.\n"
              "  ours:   every change through the log TALLOWAY.WAL, one fdatasync per commit (keys\n"
              "          and data together); data cache up to 128 MiB, each key file's 64 MiB\n"
              "  SQLite: %s, one BEGIN/COMMIT per step, autocommit for the synced PUTs\n"
              "  LMDB:   default flags (synced commits, no NOSYNC/NOMETASYNC), one write\n"
              "          transaction per step and per synced PUT, map 8 GiB\n",
              kSqliteConfig);
  if (pg)
    std::printf("  PG:     the program's PostgreSQL engine, %s, a Unix socket; one\n"
                "          transaction per step, an autocommit UPDATE per synced PUT\n",
                server.settings().c_str());
  std::fflush(stdout);
  // A third argument "ours" runs the file manager alone (for profiling).
  bool only_ours = args.size() > 2 && args[2] == "ours";
  std::vector<std::string> engines = {"ours"};
  if (!only_ours) engines.push_back("SQLite");
#ifdef TALLOWAY_HAVE_LMDB
  if (!only_ours) engines.push_back("LMDB");
#endif
  const std::vector<std::string> peers = engines;  // the start-up lines' engines
  const std::size_t lmdb_at = engines.size() > 2 ? 2 : 9;
  const std::size_t pg_at = engines.size();
  if (pg && !only_ours) engines.push_back("PostgreSQL");
  const bool with_pg = engines.size() > pg_at;
  const char* order[] = {"ADD", "GET by key", "GET by number", "NEXT scan", "PREVIOUS scan",
                         "PUT moving a key", "1000 synced PUTs", "DELETE every 2nd", "BUILD both keys"};
  std::map<std::string, std::vector<double>> times[4];
  std::vector<double> floor_times;  // synced_write_floor, once a run
  for (int run = 0; run < (start_only ? 0 : runs); ++run) {
    struct Runner {
      std::string name;
      pid_t pid = -1;
      int go = -1, done = -1;
    };
    std::vector<Runner> runners;
    std::string run_base = base + "/run" + std::to_string(run);
    for (const std::string& e : engines) runners.push_back({e});
    for (Runner& r : runners) {
      int to[2], from[2];
      if (pipe(to) != 0 || pipe(from) != 0) return 1;
      r.pid = fork();
      if (r.pid == 0) {
        for (Runner& o : runners)
          if (o.go >= 0) {
            close(o.go);
            close(o.done);
          }
        close(to[1]);
        close(from[0]);
        g_go = to[0];
        g_done = from[1];
        if (r.name == "ours") run_ours(w, run_base + "/ours");
        if (r.name == "SQLite") run_sqlite(w, run_base + "/sqlite");
        if (r.name == "PostgreSQL") {  // a fresh database each run
          bench_pg::use_pg_engine(server.fresh_database("files_bench_" + std::to_string(getppid())));
          run_ours(w, run_base + "/pg");
        }
#ifdef TALLOWAY_HAVE_LMDB
        if (r.name == "LMDB") run_lmdb(w, run_base + "/lmdb");
#endif
        _exit(0);
      }
      close(to[0]);
      close(from[1]);
      r.go = to[1];
      r.done = from[0];
    }
    int turn = run;
    for (const char* op : order) {
      for (int rep = 0; rep < reps_of(op); ++rep, ++turn) {
        for (std::size_t k = 0; k < runners.size(); ++k) {
          std::size_t e = (k + static_cast<std::size_t>(turn)) % runners.size();  // who goes first rotates
          char c = 1;
          double t = 0;
          if (write(runners[e].go, &c, 1) != 1 || read(runners[e].done, &t, sizeof t) != sizeof t) {
            std::fprintf(stderr, "%s stopped during %s\n", runners[e].name.c_str(), op);
            return 1;
          }
          times[e][op].push_back(t);
        }
      }
    }
    for (Runner& r : runners) {
      close(r.go);
      int status = 0;
      waitpid(r.pid, &status, 0);
    }
    if (double f = synced_write_floor(run_base); f >= 0) floor_times.push_back(f);
    std::filesystem::remove_all(run_base);
  }
  auto median = [&](std::size_t e, const char* op) {
    if (e >= engines.size()) return 0.0;
    return median_of(times[e][op]);
  };
  auto spread = [&](std::size_t e, const char* op) {
    if (e >= engines.size()) return 0.0;
    const std::vector<double>& v = times[e][op];
    return 100.0 * (*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end())) /
           median_of(v);
  };
  if (!start_only) {
    std::printf("\n%-18s %10s %10s %10s %10s %10s   %s", "operation", "ours s", "SQLite s", "LMDB s", "xSQLite",
                "xLMDB", "spread % ours/SQLite/LMDB");
    if (with_pg) std::printf(" %10s %8s %8s", "PG s", "xPG", "spread %");
    std::printf("\n");
  }
  for (const char* op : order) {
    if (start_only) break;
    double o = median(0, op), q = median(1, op), l = median(lmdb_at, op);
    std::printf("%-18s %10.3f %10.3f %10.3f %9.2fx %9.2fx   %3.0f/%3.0f/%3.0f", op, o, q, l, q / o, l / o,
                spread(0, op), spread(1, op), spread(lmdb_at, op));
    if (with_pg) {
      double p = median(pg_at, op);
      std::printf(" %10.3f %7.2fx %8.0f", p, o > 0 ? p / o : 0.0, spread(pg_at, op));
    }
    std::printf("\n");
  }
  if (!floor_times.empty()) {
    const double f = median_of(floor_times);
    const double q = median(1, "1000 synced PUTs");
    std::printf("%-18s %10.3f %10s %10s %9.2fx %10s   %3.0f\n", "floor: 1000 syncs", f, "", "", q / f, "",
                100.0 * (*std::max_element(floor_times.begin(), floor_times.end()) -
                         *std::min_element(floor_times.begin(), floor_times.end())) / f);
    std::printf("(floor: 1000 times one 4 KiB pwrite and fdatasync in a file laid out beforehand, the\n"
                " least any engine pays for 1000 durable operations here; its xSQLite is SQLite's synced\n"
                " PUTs over it, the most any engine making one sync per operation could show)\n");
  }
  if (with_pg) std::printf("(xPG: PostgreSQL's time divided by ours)\n");
  if (!start_only) std::printf("(medians of %d runs; read phases 3 times in each run, the engines taking turns)\n", runs);
  std::printf("\nstart-up after a kill -9 in the middle of synced writes (%d acknowledged before it):\n"
              "  open: exec to the files open and one record read (ours: every file, log read, no rebuild)\n"
              "  title: exec of the program to its title screen (it opens every file first)\n",
              kWritesBeforeKill);
  std::printf("%-18s %10s %10s %10s %10s %10s\n", "operation", "ours s", "SQLite s", "LMDB s", "xSQLite", "xLMDB");
  startup_lines(1000, base, peers);
  startup_lines(w.n, base, peers);
  if (pg) server.drop_database("files_bench_" + std::to_string(getpid()));
  std::printf("(medians of 3 kills each)\n");
  std::filesystem::remove_all(base);
  return 0;
}
