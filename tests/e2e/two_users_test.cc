// Two copies of the program in two terminals (tmux) on one PostgreSQL database, both
// with the same location open in its form: the first change is written; the second,
// made from the record as it was read, is refused with CHANGED BY ANOTHER USER, and
// the database keeps the first user's value (no lost update).
#include "e2e_fixture.h"
#include "support/postgres.h"
#include "support/seed.h"

namespace talloway::e2e {
namespace {

#define SEE_IN(t, text) ASSERT_TRUE((t).wait_for(text)) << "waiting for " << (text) << "\n" << (t).plain()
#define GONE_IN(t, text) ASSERT_TRUE((t).wait_gone(text)) << "waiting for " << (text) << " to go\n" << (t).plain()

class TwoUsers : public EndToEnd {};

TEST_F(TwoUsers, SecondChangeOfTheSameRecordIsRefused) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  use_database(db.conninfo());
  create_files();
  testing::add_record(testing::Location{"SHOP A"});
  use_database(db.conninfo());  // closed, the engine's session ended

  tmux::TmuxSession a, b;
  for (tmux::TmuxSession* t : {&a, &b}) {
    start(*t, "1990-06-15", "");
    SEE_IN(*t, "Press ENTER to continue...");
    t->keys("Enter");
    SEE_IN(*t, "MAIN MENU");
    t->keys("e Enter");
    SEE_IN(*t, "SHOP A");
    t->keys("Enter");
    SEE_IN(*t, "Record will be Changed");
  }
  a.text("SHOP X");
  a.keys("Enter");
  GONE_IN(a, "Record will be Changed");
  SEE_IN(a, "SHOP X");

  b.text("SHOP Y");
  b.keys("Enter");
  SEE_IN(b, "CHANGED BY ANOTHER USER");

  testing::PgConnection c(db.conninfo());
  EXPECT_EQ(c.scalar("SELECT string_agg(locate, ',') FROM locates"), "SHOP X");
  use_database("");
}

}  // namespace
}  // namespace talloway::e2e
