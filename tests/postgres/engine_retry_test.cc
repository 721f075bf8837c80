// The PostgreSQL engine when its server is lost and the user tries again (the retry
// handler, here a test's own that starts the server again first): a write outside a
// step is made once; a step is made again and committed whole, also when the loss
// came inside its COMMIT; a step that another
// user's change makes answer otherwise when it is made again is not written at all
// and says so (code 90); without a handler the loss goes to the fatal path with the
// server's message. Also: a password never reaches a message.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "pg/pg_conn.h"
#include "pg/pg_engine.h"
#include "process/procentry.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "support/postgres.h"
#include "support/seed.h"

namespace talloway {
namespace {

class PgRetry : public testing::PgOwnServer {
 protected:
  void SetUp() override {
    PgOwnServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;  // no test server
    std::string message;
    engine_ = make_pg_engine(conninfo(), message);
    ASSERT_TRUE(engine_) << message;
    file_ = engine_->make_file(LOCATES_DECL, &loc_);
    ASSERT_EQ(file_->create(), 0);
  }
  void TearDown() override {
    set_retry_handler(nullptr);
    file_.reset();
    engine_.reset();
    PgOwnServer::TearDown();
  }
  // The user answers "try again" after the server is back; `meanwhile` runs on the
  // server before the answer (another user's work during the loss).
  void retry_after_resume(std::string meanwhile = "") {
    set_retry_handler([this, meanwhile](const FatalReport& r) {
      reports_.push_back(r);
      EXPECT_TRUE(resume());
      if (!meanwhile.empty()) testing::PgConnection(conninfo()).query(meanwhile);
      return true;
    });
  }
  int add(const char* locate) {
    loc_.LOCATE = locate;
    return file_->add();
  }
  std::string rows() {
    return testing::PgConnection(conninfo()).scalar("SELECT string_agg(locate, ',' ORDER BY locate) FROM locates");
  }

  std::unique_ptr<FileEngine> engine_;
  LocRecord loc_{};
  std::unique_ptr<EngineFile> file_;
  std::vector<FatalReport> reports_;
};

TEST_F(PgRetry, AWriteOutsideAStepIsMadeOnceAfterTheRetry) {
  retry_after_resume();
  ASSERT_EQ(add("SHOP A"), 0);
  ASSERT_TRUE(crash());
  ASSERT_EQ(add("SHOP B"), 0);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].from_server);
  EXPECT_EQ(reports_[0].what, "ERROR IN ADD");
  EXPECT_FALSE(reports_[0].os_text.empty());
  // A change and a delete across a loss too.
  ASSERT_TRUE(crash());
  loc_.LOCATE = "SHOP C";
  ASSERT_EQ(file_->put(), 0);
  ASSERT_TRUE(crash());
  ASSERT_EQ(file_->get_by_number(1), 0);
  ASSERT_TRUE(crash());
  ASSERT_EQ(file_->del(), 0);
  EXPECT_EQ(rows(), "SHOP C");
  EXPECT_EQ(reports_.size(), 4u);
}

TEST_F(PgRetry, AStepLostUnderwayIsMadeAgainAndCommittedWhole) {
  retry_after_resume();
  // Entries too (a file without a unique key: its new records are sent together).
  TrnRecord trn{};
  auto entries = engine_->make_file(TRANS_DECL, &trn);
  ASSERT_EQ(entries->create(), 0);
  engine_->begin_step();
  ASSERT_EQ(add("SHOP A"), 0);
  ASSERT_EQ(add("SHOP B"), 0);
  ASSERT_EQ(add("shop a"), kDuplicateKey);  // a refusal inside the step is made again too
  trn.MASTNO = "E1";
  ASSERT_EQ(entries->add(), 0);
  ASSERT_TRUE(crash());
  ASSERT_EQ(add("SHOP C"), 0);
  trn.MASTNO = "E2";
  ASSERT_EQ(entries->add(), 0);
  EXPECT_EQ(file_->record_count(), 3);
  ASSERT_EQ(engine_->commit_step(), 0);
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(rows(), "SHOP A,SHOP B,SHOP C");
  EXPECT_EQ(testing::PgConnection(conninfo()).scalar("SELECT string_agg(mastno, ',' ORDER BY recno) FROM trans"),
            "E1,E2");
  ASSERT_EQ(add("SHOP D"), 0);  // numbers go on from those of the step
  EXPECT_EQ(file_->pointer(), 4);
  // Lost just before the commit: made again, then committed.
  engine_->begin_step();
  ASSERT_EQ(add("SHOP E"), 0);
  ASSERT_TRUE(crash());
  ASSERT_EQ(engine_->commit_step(), 0);
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(rows(), "SHOP A,SHOP B,SHOP C,SHOP D,SHOP E");
}

TEST_F(PgRetry, AStepThatAnswersOtherwiseWhenMadeAgainIsNotWrittenAndSaysSo) {
  ASSERT_EQ(add("SHOP A"), 0);
  // Another user changes the location the step read while the server is lost.
  retry_after_resume("UPDATE locates SET version = version + 1 WHERE recno = 1");
  engine_->begin_step();
  ASSERT_EQ(file_->get_by_number(1), 0);
  loc_.LOCATE = "SHOP X";
  ASSERT_EQ(file_->put(), 0);
  ASSERT_TRUE(crash());
  // The step's next read runs (outside it); its next write is refused, its commit too.
  EXPECT_EQ(file_->get_by_number(1), 0);
  EXPECT_EQ(loc_.LOCATE.trimmed(), "SHOP A");
  loc_.LOCATE = "SHOP Y";
  EXPECT_EQ(file_->put(), kChangedByAnotherUser);
  EXPECT_EQ(engine_->commit_step(), kChangedByAnotherUser);
  EXPECT_EQ(rows(), "SHOP A");
  // The next step is an ordinary one again.
  engine_->begin_step();
  ASSERT_EQ(file_->get_by_number(1), 0);
  loc_.LOCATE = "SHOP Z";
  ASSERT_EQ(file_->put(), 0);
  ASSERT_EQ(engine_->commit_step(), 0);
  EXPECT_EQ(rows(), "SHOP Z");
}

TEST_F(PgRetry, ACommitLostOnItsWayIsLookedUpAndMadeAgainOnce) {
  // The server process ends inside the COMMIT (a deferred trigger, the first time
  // only): the commit is rolled back by the server and its answer never comes.
  testing::PgConnection c(conninfo());
  c.query("CREATE SEQUENCE once_seq");
  c.query("CREATE FUNCTION end_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF nextval('once_seq') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
          "PERFORM pg_sleep(5); END IF; RETURN NULL; END $$");
  c.query("CREATE CONSTRAINT TRIGGER end_once AFTER INSERT ON locates DEFERRABLE INITIALLY DEFERRED "
          "FOR EACH ROW EXECUTE FUNCTION end_once()");
  set_retry_handler([this](const FatalReport& r) {
    reports_.push_back(r);
    return true;
  });
  engine_->begin_step();
  ASSERT_EQ(add("SHOP A"), 0);
  ASSERT_EQ(engine_->commit_step(), 0);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].what, "ERROR IN COMMIT");
  EXPECT_EQ(rows(), "SHOP A");
  EXPECT_EQ(c.scalar("SELECT last_value FROM once_seq"), "2");
  // The same for an ADD outside a step (a transaction of its own).
  c.query("SELECT setval('once_seq', 1, false)");
  ASSERT_EQ(add("SHOP B"), 0);
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(rows(), "SHOP A,SHOP B");
}

TEST_F(PgRetry, WithoutAnyoneToAskTheLossEndsThroughTheFatalPath) {
  ASSERT_EQ(add("SHOP A"), 0);
  engine_->begin_step();
  ASSERT_EQ(add("SHOP B"), 0);
  ASSERT_TRUE(crash());
  try {
    add("SHOP C");
    FAIL() << "the ADD on a lost server returned";
  } catch (const FatalError& e) {
    EXPECT_TRUE(e.report.from_server);
    EXPECT_EQ(e.report.what, "ERROR IN ADD");
    EXPECT_FALSE(e.report.os_text.empty());
  }
  ASSERT_TRUE(resume());
  EXPECT_EQ(rows(), "SHOP A");  // the step undone by the server
}

// Processing entries with the connection lost in the middle of a step (the server
// process ends at the 100th history row it is given, once) and the user trying
// again: each entry is posted once, whether the step is made again as it was or,
// another user having changed a schedule it read meanwhile, given up and its
// entries read again.
class PgRetryPosting : public testing::PgDatabase {};

TEST_F(PgRetryPosting, APostingStepLostUnderwayPostsEachEntryOnce) {
  constexpr int kSchedules = 10, kEntries = 300;
  testing::PgConnection c(conninfo());
  c.query("CREATE SEQUENCE rows_seen");
  c.query("CREATE FUNCTION end_at_100() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF nextval('rows_seen') = 100 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
          "PERFORM pg_sleep(5); END IF; RETURN NULL; END $$");
  for (bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "a schedule changed during the loss" : "nothing changed during the loss");
    std::string message;
    auto engine = make_pg_engine(conninfo(), message);
    ASSERT_TRUE(engine) << message;
    select_file_engine(std::move(engine));
    for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
    begin_step();
    for (int s = 0; s < kSchedules; ++s)
      testing::add_record(testing::Schedule{"E" + std::to_string(s), "001", "n", "d", 30, 40000, 40030, 0, 0, 0});
    for (int e = 0; e < kEntries; ++e)
      testing::add_record(testing::Entry{"E" + std::to_string(e % kSchedules), "m", "001", "d", 40000 + e,
                                         "R" + std::to_string(e), 1.0});
    ASSERT_EQ(commit_step(), 0);
    c.query("SELECT setval('rows_seen', 1, false)");
    c.query("CREATE TRIGGER end_at_100 AFTER INSERT ON history FOR EACH ROW EXECUTE FUNCTION end_at_100()");
    int asked = 0;
    set_retry_handler([&](const FatalReport&) {
      ++asked;
      if (other_user) c.query("UPDATE plxaint SET version = version + 1 WHERE recno = 1");
      return true;
    });
    HeadlessConsole console;
    set_console(&console);
    PROCENTRY();
    set_console(nullptr);
    set_retry_handler(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(c.scalar("SELECT count(*) FROM trans"), "0");
    EXPECT_EQ(c.scalar("SELECT count(DISTINCT ref) || ' ' || count(*) FROM history"), "300 300");
    EXPECT_EQ(c.scalar("SELECT sum(costodat) FROM plxaint"), "300");
    // The history rows the server was given: 100 (the last ending the process), then
    // the 300 of the step made again; given up, the step's 300 in the transaction
    // rolled back and the 300 posted again.
    EXPECT_EQ(c.scalar("SELECT last_value FROM rows_seen"), other_user ? "700" : "400");
    close_all_files();
    select_file_engine(make_indexed_engine());
  }
}

TEST(PgMessages, APasswordNeverReachesAMessage) {
  struct Case {
    const char* conninfo;
    const char* message;
    const char* secret;
  };
  const Case cases[] = {
      {"host=/tmp/x password=s3cr3t-pw dbname=d", "FATAL: password s3cr3t-pw refused", "s3cr3t-pw"},
      {"postgresql://tw:s3cr3t-pw@localhost/d", "could not connect with s3cr3t-pw", "s3cr3t-pw"},
      {"host=/tmp/x s3cr3t-pw", "missing \"=\" after \"s3cr3t-pw\" in connection info string", "s3cr3t-pw"},
  };
  for (const Case& c : cases) {
    std::string m = pg::scrub_message(c.message, c.conninfo);
    EXPECT_EQ(m.find(c.secret), std::string::npos) << c.conninfo << " -> " << m;
    EXPECT_FALSE(m.empty());
  }
  EXPECT_EQ(pg::scrub_message("server closed the connection unexpectedly", "host=/tmp/x dbname=d"),
            "server closed the connection unexpectedly");
}

}  // namespace
}  // namespace talloway
