// The tests' way to a real PostgreSQL server: the throw-away cluster that
// scripts/test.sh starts (scripts/pg_cluster.sh) and names in TALLOWAY_TEST_PG, a
// libpq connection string for its maintenance database.
//
// PgDatabase gives each test a database of its own: created empty before the test,
// dropped after it (with any session still on it). Without TALLOWAY_TEST_PG a test on
// it fails in continuous integration (CI=true) and is skipped elsewhere, saying why;
// never silently.
#pragma once
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace talloway::testing {

// One libpq connection for a test's own look at the server (the program's engine has
// its own). Every failure is a test failure with the server's message.
class PgConnection {
 public:
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  bool ok() const;
  std::string error() const;
  // Runs one statement (parameters as text, passed apart from the SQL); the rows, NULL
  // as nullopt. A failed statement records a test failure and returns no rows.
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> query(const std::string& sql, const std::vector<std::string>& params = {});
  // The first column of the first row ("" when there is none, or NULL).
  std::string scalar(const std::string& sql, const std::vector<std::string>& params = {});
  PGconn* raw() { return conn_; }

 private:
  PGconn* conn_;
};

// Polls the server until at least `sessions` sessions on conninfo's database wait on
// a lock (a row or a key value another transaction holds); false when `seconds`
// pass first.
bool wait_for_lock_waiters(const std::string& conninfo, int sessions, double seconds = 30);

// The server's connection string from TALLOWAY_TEST_PG, or nullopt.
std::optional<std::string> test_server();

// The rule for a test that needs the server: true when TALLOWAY_TEST_PG is set;
// otherwise a failure under CI=true and a skip with the reason elsewhere (the caller
// returns at once).
bool require_test_server();

// `conninfo` (any libpq form: key=value or URI) with its database replaced by `dbname`,
// as a key=value string.
std::string with_database(const std::string& conninfo, const std::string& dbname);

// A database of its own on the test server, made by the constructor and dropped
// (with any session still on it) by the destructor; for a fixture that cannot derive
// from PgDatabase. ready() is false when TALLOWAY_TEST_PG is not set (the test has
// then failed or been skipped, require_test_server) or the database was not made.
class ScratchDatabase {
 public:
  ScratchDatabase();
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  bool ready() const { return !conninfo_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& conninfo() const { return conninfo_; }

 private:
  std::string server_;
  std::string name_;
  std::string conninfo_;
};

class PgDatabase : public Sandbox {
 public:
  void SetUp() override;
  void TearDown() override;

  // The fresh database: its name, and a connection string for it.
  const std::string& db_name() const { return db_->name(); }
  const std::string& conninfo() const { return db_->conninfo(); }

 private:
  std::unique_ptr<ScratchDatabase> db_;
};

// A server of one test's own (scripts/pg_cluster.sh), for a test that stops it under
// its clients: the shared server cannot be stopped without breaking the tests running
// beside it. SetUp starts it (about two seconds) with one empty database, TearDown
// stops it and removes all of it.
class PgOwnServer : public Sandbox {
 public:
  void SetUp() override;
  void TearDown() override;

  // The empty database "talloway" on it.
  const std::string& conninfo() const { return conninfo_; }
  // Stops the server at once, as a lost server (sessions cut, no shutdown checkpoint);
  // resume() starts it again on the same data. Each returns whether it worked.
  bool crash();
  bool resume();

 private:
  std::string server_;
  std::string conninfo_;
};

}  // namespace talloway::testing
