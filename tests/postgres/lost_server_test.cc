// The server lost under a running copy of the program (tmux, its own throw-away
// server stopped at once, pg_ctl stop -m immediate). With a form open: its write
// shows the program-stop box with the server's message and the offer to retry; while
// the server is still down, Enter shows the box again with the reason it cannot be
// reached; once it is back, Enter connects anew and the form's record is written,
// once; a table reads its page. Esc in the box ends the program through the fatal
// report (status 255, never a signal or a hang), and what was written before the
// loss is there afterwards.
#include <gtest/gtest.h>

#include "support/postgres.h"
#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

#define SEE_IN(t, text) ASSERT_TRUE((t).wait_for(text)) << "waiting for " << (text) << "\n" << (t).plain()
#define GONE_IN(t, text) ASSERT_TRUE((t).wait_gone(text)) << "waiting for " << (text) << " to go\n" << (t).plain()

class LostServer : public PgOwnServer {
 protected:
  // The program at the location table, holding "SHOP A".
  void start_with_a_location(tmux::TmuxSession& t) {
    t.start("env -u TALLOWAY_PRINTER TALLOWAY_TODAY=1990-06-15 TALLOWAY_DB=" + tmux::shell_quote(conninfo()) +
                " " + TALLOWAY_BINARY,
            dir_);
    SEE_IN(t, "Press ENTER to continue...");
    t.keys("Enter");
    SEE_IN(t, "MAIN MENU");
    t.keys("e Enter");
    SEE_IN(t, "Record will be Added");
    t.text("SHOP A");
    t.keys("Enter");
    SEE_IN(t, "SHOP A");
  }
  std::string locations() {
    PgConnection c(conninfo());
    EXPECT_TRUE(c.ok()) << c.error();
    return c.scalar("SELECT string_agg(locate || ' ' || version, ',' ORDER BY locate) FROM locates");
  }
};

TEST_F(LostServer, RetryOnceTheServerIsBackWritesTheFormsRecordOnce) {
  tmux::TmuxSession t;
  start_with_a_location(t);
  // A new location and a change, each with the server lost while its form is open.
  for (const char* key : {"Insert", "Enter"}) {
    t.keys(key);
    SEE_IN(t, std::string(key) == "Insert" ? "Record will be Added" : "Record will be Changed");
    t.text(std::string(key) == "Insert" ? "SHOP B" : "SHOP C");
    ASSERT_TRUE(crash());
    t.keys("Enter");
    SEE_IN(t, "LOST THE CONNECTION TO THE DATABASE");
    SEE_IN(t, "Press Esc to quit program, Enter to retry");
    std::string box = t.plain();
    EXPECT_TRUE(box.find("server closed the connection") != std::string::npos ||
                box.find("terminating connection") != std::string::npos)
        << box;
    t.keys("Enter");  // still down: the box again, with why it cannot connect
    SEE_IN(t, "cannot connect: No such file or directory");
    SEE_IN(t, "Enter to retry");
    ASSERT_TRUE(resume());
    t.keys("Enter");
    GONE_IN(t, "Enter to retry");
    GONE_IN(t, std::string(key) == "Insert" ? "Record will be Added" : "Record will be Changed");
    SEE_IN(t, std::string(key) == "Insert" ? "SHOP B" : "SHOP C");
  }
  EXPECT_EQ(locations(), "SHOP A 1,SHOP C 2");  // SHOP B added once, then changed once
  t.keys("Escape");
  SEE_IN(t, "MAIN MENU");
  t.keys("Escape");
  ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  EXPECT_EQ(t.exit_status(), 0) << t.plain();
}

TEST_F(LostServer, ATableReadsItsPageOnRetryAndEscInTheBoxEndsThroughTheFatalReport) {
  tmux::TmuxSession t;
  start_with_a_location(t);
  t.keys("Escape");
  SEE_IN(t, "MAIN MENU");
  GONE_IN(t, "SHOP A");
  ASSERT_TRUE(crash());
  t.keys("e Enter");
  SEE_IN(t, "LOST THE CONNECTION TO THE DATABASE");
  ASSERT_TRUE(resume());
  t.keys("Enter");
  GONE_IN(t, "Enter to retry");
  SEE_IN(t, "SHOP A");
  t.keys("Escape");
  SEE_IN(t, "MAIN MENU");
  GONE_IN(t, "SHOP A");

  ASSERT_TRUE(crash());
  t.keys("e Enter");
  SEE_IN(t, "LOST THE CONNECTION TO THE DATABASE");
  t.keys("Escape");
  SEE_IN(t, "ERROR IN NEXT");
  SEE_IN(t, "DATABASE  :");
  ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  EXPECT_EQ(t.exit_status(), 255) << t.plain();  // the fatal path's status; 128 + n is a signal

  ASSERT_TRUE(resume());
  EXPECT_EQ(locations(), "SHOP A 1");
}

}  // namespace
}  // namespace talloway::testing
