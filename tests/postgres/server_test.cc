// The PostgreSQL test server as the tests reach it: a fresh database per test that is
// empty, reached through libpq, and gone afterwards; and the rule that a missing server
// fails the run in continuous integration and is a skip, with its reason, elsewhere.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "support/postgres.h"

namespace talloway::testing {
namespace {

class PgServer : public PgDatabase {};

TEST_F(PgServer, FreshDatabaseTakesStatementsThroughLibpq) {
  PgConnection db(conninfo());
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db.scalar("SELECT current_database()"), db_name());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
  // Keys are stored as bytea, which compares byte by byte: 0x82 after 'z'.
  db.query("CREATE TABLE t (k bytea, n integer, d date)");
  db.query("INSERT INTO t VALUES ($1::bytea, 1, NULL), ('\\x7a', 2, '2026-12-20')", {"\\x82"});
  std::vector<PgConnection::Row> rows = db.query("SELECT n, d FROM t ORDER BY k");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0][0], "2");
  EXPECT_EQ(rows[0][1], "2026-12-20");
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_FALSE(rows[1][1].has_value());
  EXPECT_EQ(db.scalar("SHOW server_encoding"), "UTF8");
}

TEST_F(PgServer, DatabaseIsDroppedAfterItsTest) {
  // A second fixture run in this test: its database exists during, not after.
  struct Inner : PgDatabase {
    void TestBody() override {}
  } inner;
  inner.SetUp();
  std::string name = inner.db_name();
  PgConnection db(conninfo());
  const char* exists = "SELECT count(*) FROM pg_database WHERE datname = $1";
  EXPECT_EQ(db.scalar(exists, {name}), "1");
  {
    PgConnection held(inner.conninfo());  // a session still open does not stop the drop
    ASSERT_TRUE(held.ok()) << held.error();
    inner.TearDown();
  }
  EXPECT_EQ(db.scalar(exists, {name}), "0");
  std::filesystem::current_path(dir_);  // the inner sandbox put back the start directory
}

// A server lost under its client and started again, as the lost-connection tests use
// it: the client's next statement fails at once with the server's message, the
// committed work is there afterwards and the open transaction's is not.
class PgLostServer : public PgOwnServer {};

TEST_F(PgLostServer, ClientSeesTheLossAndCommittedWorkSurvivesIt) {
  PgConnection client(conninfo());
  ASSERT_TRUE(client.ok()) << client.error();
  client.query("CREATE TABLE t (n integer)");
  client.query("INSERT INTO t VALUES (1)");
  client.query("BEGIN");
  client.query("INSERT INTO t VALUES (2)");

  ASSERT_TRUE(crash());
  auto started = std::chrono::steady_clock::now();
  PGresult* res = PQexec(client.raw(), "INSERT INTO t VALUES (3)");
  EXPECT_NE(PQresultStatus(res), PGRES_COMMAND_OK);
  PQclear(res);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(client.error().find("server closed the connection"), std::string::npos)
      << client.error();
  PgConnection refused(conninfo());
  EXPECT_FALSE(refused.ok());

  ASSERT_TRUE(resume());
  PgConnection again(conninfo());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.scalar("SELECT string_agg(n::text, ',') FROM t"), "1");
}

TEST(PgConnectionString, DatabaseReplacedInEitherForm) {
  EXPECT_EQ(with_database("host=/tmp/x user=tw dbname=postgres", "a b"),
            "user='tw' host='/tmp/x' dbname='a b'");
  EXPECT_EQ(with_database("postgresql://tw@%2Ftmp%2Fx/postgres", "o'k"),
            "user='tw' host='/tmp/x' dbname='o\\'k'");
}

// This test program run again with only the test above it, its environment changed.
struct ChildRun {
  int status;
  std::string out;
};
ChildRun run_self(const std::string& env) {
  std::string cmd = env + " /proc/" + std::to_string(::getpid()) +
                    "/exe --gtest_filter=PgServer.FreshDatabaseTakesStatementsThroughLibpq 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ChildRun r{-1, ""};
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  r.status = ::pclose(p);
  return r;
}

TEST(PgServerMissing, FailsInCiAndIsSkippedWithItsReasonElsewhere) {
  ChildRun ci = run_self("env -u TALLOWAY_TEST_PG CI=true");
  EXPECT_TRUE(WIFEXITED(ci.status) && WEXITSTATUS(ci.status) != 0) << ci.out;
  EXPECT_NE(ci.out.find("TALLOWAY_TEST_PG is not set"), std::string::npos) << ci.out;
  EXPECT_NE(ci.out.find("[  FAILED  ]"), std::string::npos) << ci.out;

  ChildRun dev = run_self("env -u TALLOWAY_TEST_PG -u CI");
  EXPECT_TRUE(WIFEXITED(dev.status) && WEXITSTATUS(dev.status) == 0) << dev.out;
  EXPECT_NE(dev.out.find("[  SKIPPED ]"), std::string::npos) << dev.out;
  EXPECT_NE(dev.out.find("scripts/pg_cluster.sh start"), std::string::npos) << dev.out;
}

}  // namespace
}  // namespace talloway::testing
