// Two copies of the program (tmux) on one PostgreSQL database processing the same
// entries at the same moment: every entry is posted by one of them, its history
// written once, each schedule's cost to date counting each entry once.
#include "e2e_fixture.h"
#include "support/postgres.h"
#include "support/seed.h"

namespace talloway::e2e {
namespace {

#define SEE_IN(t, text) ASSERT_TRUE((t).wait_for(text)) << "waiting for " << (text) << "\n" << (t).plain()

class TwoPosters : public EndToEnd {};

TEST_F(TwoPosters, EachEntryPostedOnce) {
  testing::ScratchDatabase db;
  if (!db.ready()) return;
  use_database(db.conninfo());
  create_files();
  const int kSchedules = 10, kEntries = 300;
  const std::int32_t day0 = day_no(year{1990} / January / 1);
  for (int s = 0; s < kSchedules; ++s) {
    std::string m = "M" + std::to_string(s);
    testing::add_record(testing::Equipment{.mastno = m, .name = "PUMP"});
    testing::add_record(testing::Schedule{.mastno = m, .descno = "010", .name = "PUMP", .mdesc = "OIL",
                                          .interval = 30, .last = day0, .next = day0 + 30});
  }
  for (int e = 0; e < kEntries; ++e) {
    testing::add_record(testing::Entry{.mastno = "M" + std::to_string(e % kSchedules), .mname = "PUMP",
                                       .descno = "010", .mdesc = "OIL", .dat = day0 + 1 + e,
                                       .ref = "R" + std::to_string(e), .cost = 1.25});
  }
  use_database(db.conninfo());  // closed, the engine's session ended

  tmux::TmuxSession a, b;
  for (tmux::TmuxSession* t : {&a, &b}) {
    start(*t, "1990-06-15", "");
    SEE_IN(*t, "Press ENTER to continue...");
    t->keys("Enter");
    SEE_IN(*t, "MAIN MENU");
    t->keys("a Enter");
    SEE_IN(*t, "Process Entries");
  }
  a.keys("d Enter");
  b.keys("d Enter");

  testing::PgConnection c(db.conninfo());
  ASSERT_TRUE(tmux::eventually([&] { return c.scalar("SELECT count(*) FROM trans") == "0"; }, 60))
      << a.plain() << "\n" << b.plain();
  EXPECT_EQ(c.scalar("SELECT count(*) FROM history"), std::to_string(kEntries));
  EXPECT_EQ(c.scalar("SELECT count(DISTINCT ref) FROM history"), std::to_string(kEntries));
  EXPECT_EQ(c.scalar("SELECT sum(costodat) FROM plxaint"), std::to_string(kEntries * 5 / 4));
  EXPECT_EQ(a.plain().find("ERROR"), std::string::npos) << a.plain();
  EXPECT_EQ(b.plain().find("ERROR"), std::string::npos) << b.plain();
  use_database("");
}

}  // namespace
}  // namespace talloway::e2e
