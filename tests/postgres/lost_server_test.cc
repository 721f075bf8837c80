// The server lost under a running copy of the program (tmux, its own throw-away
// server stopped at once, pg_ctl stop -m immediate): the next read ends the program
// through its fatal path with the operation, the code and the server's message, never
// a crash (a signal) or a hang, and the data written before the loss is there when the
// server is back.
#include <gtest/gtest.h>

#include "support/postgres.h"
#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

#define SEE_IN(t, text) ASSERT_TRUE((t).wait_for(text)) << "waiting for " << (text) << "\n" << (t).plain()

class LostServer : public PgOwnServer {};

TEST_F(LostServer, ProgramStopBoxWithTheServersMessage) {
  tmux::TmuxSession t;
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
  t.keys("Escape");
  SEE_IN(t, "MAIN MENU");

  ASSERT_TRUE(crash());
  t.keys("e Enter");
  SEE_IN(t, "server closed the connection");
  SEE_IN(t, "ERROR IN NEXT");
  ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  EXPECT_EQ(t.exit_status(), 255) << t.plain();  // the fatal path's status; 128 + n is a signal

  ASSERT_TRUE(resume());
  PgConnection c(conninfo());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.scalar("SELECT string_agg(locate, ',') FROM locates"), "SHOP A");
}

}  // namespace
}  // namespace talloway::testing
