// Children released together, as the several-users tests start them: each one's
// output and exit status come back apart, one that runs too long is killed and
// reported, and clients that race on a unique value meet the server's refusal all but
// once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/postgres.h"
#include "support/together.h"

namespace talloway::testing {
namespace {

TEST(RunTogether, EachChildsOutputAndStatusComeBackApart) {
  std::vector<Child> children;
  // Each child gets its number through its environment; they write at once, to
  // standard output and error.
  for (int i = 0; i < 4; ++i) {
    children.push_back({{"sh", "-c", "echo out $N; echo err $N >&2; exit $N"}, {"N=" + std::to_string(i)}});
  }
  std::vector<ChildResult> r = run_together(children);
  ASSERT_EQ(r.size(), 4U);
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(r[i].exit_code, i);
    EXPECT_EQ(r[i].output, "out " + n + "\nerr " + n + "\n");
  }
}

TEST(RunTogether, ChildStillRunningAtTheDeadlineIsKilledAndReported) {
  static std::vector<ChildResult> r;
  auto started = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(r = run_together({{{"sleep", "30"}, {}}}, 1), "killed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].exit_code, 128 + 9);
}

class PgRace : public PgDatabase {};

TEST_F(PgRace, RacingClientsOnAUniqueValueOneWins) {
  PgConnection db(conninfo());
  ASSERT_TRUE(db.ok()) << db.error();
  db.query("CREATE TABLE t (k text UNIQUE)");
  std::vector<Child> children(8, Child{{"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo(), "-c",
                                        "INSERT INTO t VALUES ('same')"},
                                       {}});
  std::vector<ChildResult> r = run_together(children);
  int won = 0;
  for (const ChildResult& c : r) {
    if (c.exit_code == 0) {
      ++won;
    } else {
      EXPECT_NE(c.output.find("duplicate key"), std::string::npos) << c.output;
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
}

}  // namespace
}  // namespace talloway::testing
