// The PostgreSQL test server and per-test database (postgres.h).
#include "support/postgres.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace talloway::testing {

// PQconnectdb returns null only when memory runs out; a refused connection still gives an object,
// in a failed state, so callers ask ok() before they query.
PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  // The server's notices ("does not exist, skipping") are not the test's output.
  if (conn_ != nullptr) PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

// A failed connection attempt must be released too, and PQfinish accepts null.
PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

std::string PgConnection::error() const {
  return conn_ == nullptr ? "out of memory" : PQerrorMessage(conn_);
}

std::vector<PgConnection::Row> PgConnection::query(const std::string& sql,
                                                   const std::vector<std::string>& params) {
  std::vector<const char*> values;
  // These pointers borrow from params, which outlives the call below.
  for (const std::string& p : params) values.push_back(p.c_str());
  // The null types leave the server to infer each parameter's type, and the last 0 asks for
  // results as text. PQexecParams takes a single statement per call.
  PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
  std::vector<Row> rows;
  ExecStatusType st = PQresultStatus(res);
  // Statements without a result set, such as CREATE DATABASE, end in PGRES_COMMAND_OK with no
  // tuples, so they return no rows and no failure.
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
  } else {
    for (int r = 0; r < PQntuples(res); ++r) {
      Row row;
      for (int c = 0; c < PQnfields(res); ++c) {
        // PQgetvalue gives an empty string for NULL, so only this test tells the two apart.
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
      }
      rows.push_back(std::move(row));
    }
  }
  // The values were copied into rows, so the result can go; it is released after a failed
  // statement as well.
  PQclear(res);
  return rows;
}

std::string PgConnection::scalar(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<Row> rows = query(sql, params);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

bool wait_for_lock_waiters(const std::string& conninfo, int sessions, double seconds) {
  // One connection serves all the polls. It opens no transaction block, so each SELECT is a
  // transaction of its own and sees current activity rather than a kept snapshot.
  PgConnection look(conninfo);
  if (!look.ok()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const std::string waiting = look.scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
    // The count is checked before the deadline, so even seconds = 0 gets one look. A failed query
    // yields "", which atoi reads as 0.
    if (std::atoi(waiting.c_str()) >= sessions) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> test_server() {
  const char* v = std::getenv("TALLOWAY_TEST_PG");
  // A variable that is set but empty counts as not set.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

namespace {

// A value quoted for a key=value connection string.
std::string quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    // libpq reads a backslash inside quotes as an escape, so it's becomes 'it\'s'. The quotes also
    // let a value be empty or hold blanks.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Runs scripts/pg_cluster.sh with these arguments; its standard output, and whether it
// succeeded.
bool cluster_script(const std::string& args, std::string* out) {
  std::string cmd = "bash '" TALLOWAY_SOURCE_DIR "/scripts/pg_cluster.sh' " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[512];
  size_t n;
  std::string text;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // Output is read to its end before pclose waits for the script; only exit status 0 counts as
  // success.
  bool ok = ::pclose(p) == 0;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (out != nullptr) *out = text;
  return ok;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace

std::string with_database(const std::string& conninfo, const std::string& dbname) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts == nullptr) {
    // The message is copied before PQfreemem releases the original.
    std::string msg = err != nullptr ? err : "out of memory";
    PQfreemem(err);
    ADD_FAILURE() << "bad connection string '" << conninfo << "': " << msg;
    return "";
  }
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    std::string key = o->keyword;
    // Options not given in the string have a null val here and are left out, so libpq's own
    // defaults still apply to them. "host=/tmp port=5433 dbname=postgres" with dbname x becomes
    // "host='/tmp' port='5433' dbname='x'".
    if (key == "dbname" || o->val == nullptr) continue;
    out += key + "=" + quoted(o->val) + " ";
  }
  PQconninfoFree(opts);
  return out + "dbname=" + quoted(dbname);
}

bool require_test_server() {
  if (test_server()) return true;
  if (in_ci()) {
    ADD_FAILURE() << "TALLOWAY_TEST_PG is not set: the PostgreSQL tests need the server that "
                     "scripts/test.sh starts (scripts/pg_cluster.sh start)";
    return false;
  }
  // GTEST_SKIP returns from the function it stands in with no value, which a bool function cannot
  // do, hence the void lambda. The skip is recorded, and the caller still has to return on false.
  [] {
    GTEST_SKIP() << "TALLOWAY_TEST_PG is not set, so the PostgreSQL tests do not run: start a "
                    "server with scripts/pg_cluster.sh start and export its connection string "
                    "as TALLOWAY_TEST_PG (scripts/test.sh does both)";
  }();
  return false;
}

ScratchDatabase::ScratchDatabase() {
  if (!require_test_server()) return;
  server_ = *test_server();
  static std::atomic<int> serial{0};
  // The process id separates test processes running side by side, the serial the databases within
  // one process. Setting name_ before anything is created also tells the destructor that there may
  // be something to drop.
  name_ = "tw_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  PgConnection admin(server_);
  if (!admin.ok()) {
    ADD_FAILURE() << "cannot reach the test server (" << server_ << "): " << admin.error();
    return;
  }
  // Clears a leftover database of the same name, since process ids come round again.
  admin.query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  admin.query("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
  // query() reports failure only through gtest, so that is asked here. It covers the whole current
  // test: an earlier failure also leaves conninfo_ empty and ready() false.
  if (::testing::Test::HasFailure()) return;
  conninfo_ = with_database(server_, name_);
}

ScratchDatabase::~ScratchDatabase() {
  if (name_.empty()) return;
  PgConnection admin(server_);
  if (admin.ok()) {
    admin.query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } else {
    ADD_FAILURE() << "cannot reach the test server to drop " << name_ << ": " << admin.error();
  }
}

void PgDatabase::SetUp() {
  Sandbox::SetUp();
  db_ = std::make_unique<ScratchDatabase>();
  // A skip leaves ready() false as well, so without this return the assertion would fail a test
  // that was meant to be skipped.
  if (IsSkipped()) return;
  ASSERT_TRUE(db_->ready()) << "no database for the test";
}

void PgDatabase::TearDown() {
  db_.reset();
  Sandbox::TearDown();
}

void PgOwnServer::SetUp() {
  Sandbox::SetUp();
  if (!require_test_server()) return;
  // server_ receives the script's output even when the script fails, so TearDown then still tries
  // to stop whatever it named.
  ASSERT_TRUE(cluster_script("start", &server_)) << "scripts/pg_cluster.sh start failed";
  PgConnection admin(server_);
  ASSERT_TRUE(admin.ok()) << admin.error();
  admin.query("CREATE DATABASE talloway TEMPLATE template0 ENCODING 'UTF8'");
  conninfo_ = with_database(server_, "talloway");
}

void PgOwnServer::TearDown() {
  // Empty when the test was skipped or the start printed nothing; there is then no server to stop.
  if (!server_.empty()) {
    EXPECT_TRUE(cluster_script("stop '" + server_ + "'", nullptr)) << "cannot stop " << server_;
  }
  Sandbox::TearDown();
}

bool PgOwnServer::crash() { return cluster_script("crash '" + server_ + "'", nullptr); }
bool PgOwnServer::resume() { return cluster_script("resume '" + server_ + "'", nullptr); }

}  // namespace talloway::testing
