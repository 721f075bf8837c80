// Two copies of the program in two terminals (tmux) on one PostgreSQL database, both
// with the same location open in its form. The first change is written; the second,
// made from the record as it was read, is refused on the form's message line with
// CHANGED BY ANOTHER USER, and the form then shows the record as it now is, from
// which a change is written (no lost update, no stop box). A record deleted by the
// first user: the second user's change says DELETED BY ANOTHER USER and writes
// nothing, also when tried again. A delete of a record changed meanwhile: refused,
// the record shown as it now is, deleted when confirmed again.
#include "e2e_fixture.h"
#include "support/postgres.h"
#include "support/seed.h"

namespace talloway::e2e {
namespace {

#define SEE_IN(t, text) ASSERT_TRUE((t).wait_for(text)) << "waiting for " << (text) << "\n" << (t).plain()
#define GONE_IN(t, text) ASSERT_TRUE((t).wait_gone(text)) << "waiting for " << (text) << " to go\n" << (t).plain()

class TwoUsers : public EndToEnd {
 protected:
  // One location "SHOP A" in a fresh database, and two copies of the program each
  // with it open in its form (Enter: change; Del: delete).
  void both_open(testing::ScratchDatabase& db, tmux::TmuxSession& a, const char* a_key,
                 tmux::TmuxSession& b, const char* b_key) {
    use_database(db.conninfo());
    create_files();
    testing::add_record(testing::Location{"SHOP A"});
    use_database(db.conninfo());  // closed, the engine's session ended
    for (auto [t, key] : {std::pair{&a, a_key}, std::pair{&b, b_key}}) {
      start(*t, "1990-06-15", "");
      SEE_IN(*t, "Press ENTER to continue...");
      t->keys("Enter");
      SEE_IN(*t, "MAIN MENU");
      t->keys("e Enter");
      SEE_IN(*t, "SHOP A");
      t->keys(key);
      SEE_IN(*t, std::string(key) == "Enter" ? "Record will be Changed" : "Press Enter to Delete");
    }
  }
  // The first user's change written from the form.
  void change_to(tmux::TmuxSession& t, const char* value) {
    t.text(value);
    t.keys("Enter");
    GONE_IN(t, "Record will be Changed");
    SEE_IN(t, value);
  }
};

TEST_F(TwoUsers, SecondChangeOfTheSameRecordIsRefusedAndTheFormShowsTheRecordAsItNowIs) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  tmux::TmuxSession a, b;
  ASSERT_NO_FATAL_FAILURE(both_open(db, a, "Enter", b, "Enter"));
  ASSERT_NO_FATAL_FAILURE(change_to(a, "SHOP X"));

  b.text("SHOP Y");
  b.keys("Enter");
  SEE_IN(b, "CHANGED BY ANOTHER USER");
  // On the form's message line, the field showing the first user's value; no box.
  SEE_IN(b, "SHOP X");
  std::string screen = b.plain();
  EXPECT_EQ(screen.find("Program Stop"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("SHOP Y"), std::string::npos) << screen;
  testing::PgConnection c(db.conninfo());
  EXPECT_EQ(c.scalar("SELECT string_agg(locate, ',') FROM locates"), "SHOP X");

  // From the record as it now is, the second user's change is written.
  b.text("SHOP Z");
  b.keys("Enter");
  GONE_IN(b, "CHANGED BY ANOTHER USER");
  SEE_IN(b, "SHOP Z");
  EXPECT_EQ(c.scalar("SELECT string_agg(locate || ' ' || version, ',') FROM locates"), "SHOP Z 3");
  use_database("");
}

TEST_F(TwoUsers, AChangeOfARecordDeletedMeanwhileSaysSoAndWritesNothing) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  tmux::TmuxSession a, b;
  ASSERT_NO_FATAL_FAILURE(both_open(db, a, "DC", b, "Enter"));
  a.keys("Enter");  // confirms the delete
  GONE_IN(a, "Press Enter to Delete");
  GONE_IN(a, "SHOP A");

  b.text("SHOP Y");
  b.keys("Enter");
  SEE_IN(b, "DELETED BY ANOTHER USER");
  b.keys("Enter");  // tried again: refused again, still in the form
  SEE_IN(b, "DELETED BY ANOTHER USER");
  testing::PgConnection c(db.conninfo());
  EXPECT_EQ(c.scalar("SELECT count(*) FROM locates"), "0");
  b.keys("C-Escape");  // leaves the form; the table has no record left
  GONE_IN(b, "DELETED BY ANOTHER USER");
  GONE_IN(b, "SHOP");
  EXPECT_EQ(c.scalar("SELECT count(*) FROM locates"), "0");
  use_database("");
}

TEST_F(TwoUsers, ADeleteOfARecordChangedMeanwhileShowsItAsItNowIsAndDeletesOnTheNextEnter) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  tmux::TmuxSession a, b;
  ASSERT_NO_FATAL_FAILURE(both_open(db, a, "Enter", b, "DC"));
  ASSERT_NO_FATAL_FAILURE(change_to(a, "SHOP X"));

  b.keys("Enter");  // confirms the delete of the record as read
  SEE_IN(b, "CHANGED BY ANOTHER USER");
  SEE_IN(b, "SHOP X");
  testing::PgConnection c(db.conninfo());
  EXPECT_EQ(c.scalar("SELECT string_agg(locate, ',') FROM locates"), "SHOP X");
  b.keys("Enter");  // confirmed again, seeing the record as it now is
  GONE_IN(b, "CHANGED BY ANOTHER USER");
  GONE_IN(b, "SHOP X");
  EXPECT_EQ(c.scalar("SELECT count(*) FROM locates"), "0");
  use_database("");
}

}  // namespace
}  // namespace talloway::e2e
