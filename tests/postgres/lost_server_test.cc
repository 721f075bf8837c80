// The server lost under a running copy of the program (tmux, its own throw-away
// server stopped at once, pg_ctl stop -m immediate). With a form open: its write
// shows the program-stop box with the server's message and the offer to retry; while
// the server is still down, Enter shows the box again with the reason it cannot be
// reached; once it is back, Enter connects anew and the form's record is written,
// once; a table reads its page. Esc in the box ends the program through the fatal
// report (status 255, never a signal or a hang), and what was written before the
// loss is there afterwards.
//
// A server that does not answer (another session holding an ACCESS EXCLUSIVE lock on
// the table the program writes): after a few seconds the same box says the program
// is waiting for the database server; Enter waits on (the box comes back after
// another while), and once the lock is let go the form's record is written once; Esc
// ends the program through the fatal report and the server undoes the write. A
// batch command says it waits on one line of standard error, however long the wait,
// and then does its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include <chrono>
#include <thread>

#include "pg/pg_conn.h"
#include "support/file_bytes.h"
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
    GONE_IN(t, "Record will be Added");  // written: the form closed, the table shows it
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

using Clock = std::chrono::steady_clock;
// Longer than the program's answer wait: time for it to say it waits again, were it
// to say so more than once.
constexpr auto kAnotherAnswerWait = pg::kAnswerWait + std::chrono::seconds(1);

class ServerWait : public LostServer {
 protected:
  // The box, waited for longer than a screen: it comes after the answer wait.
  static bool box_within(tmux::TmuxSession& t, const std::string& text, double seconds) {
    return tmux::eventually([&] { return t.plain().find(text) != std::string::npos; }, seconds);
  }
};

TEST_F(ServerWait, TheBoxSaysTheProgramWaitsEnterWaitsOnAndTheRecordIsWrittenOnce) {
  tmux::TmuxSession t;
  start_with_a_location(t);
  t.keys("Insert");
  SEE_IN(t, "Record will be Added");
  t.text("SHOP B");

  PgConnection holder(conninfo());
  ASSERT_TRUE(holder.ok()) << holder.error();
  holder.query("BEGIN");
  holder.query("LOCK TABLE locates IN ACCESS EXCLUSIVE MODE");
  const Clock::time_point pressed = Clock::now();
  t.keys("Enter");
  ASSERT_TRUE(box_within(t, "WAITING FOR THE DATABASE SERVER", 10 + tmux::screen_timeout())) << t.plain();
  const double after = std::chrono::duration<double>(Clock::now() - pressed).count();
  EXPECT_GE(after, 4.0) << "the box came before the answer wait";
  SEE_IN(t, "It has not answered for 5 seconds");
  SEE_IN(t, "Press Esc to quit program, Enter to wait");
  EXPECT_EQ(t.plain().find("LOST THE CONNECTION"), std::string::npos) << t.plain();

  t.keys("Enter");  // still locked: the box goes and comes back after another wait
  GONE_IN(t, "Enter to wait");
  ASSERT_TRUE(box_within(t, "Enter to wait", 10 + tmux::screen_timeout())) << t.plain();
  EXPECT_EQ(t.plain().find("It has not answered for 5 seconds"), std::string::npos) << t.plain();

  holder.query("COMMIT");  // let go while the box is up
  t.keys("Enter");
  GONE_IN(t, "Enter to wait");
  GONE_IN(t, "Record will be Added");
  SEE_IN(t, "SHOP B");
  EXPECT_EQ(locations(), "SHOP A 1,SHOP B 1");  // written once

  t.keys("Escape");
  SEE_IN(t, "MAIN MENU");
  t.keys("Escape");
  ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  EXPECT_EQ(t.exit_status(), 0) << t.plain();
}

TEST_F(ServerWait, EscInTheBoxEndsThroughTheFatalReportAndTheServerUndoesTheWrite) {
  tmux::TmuxSession t;
  start_with_a_location(t);
  t.keys("Enter");
  SEE_IN(t, "Record will be Changed");
  t.text("SHOP C");

  PgConnection holder(conninfo());
  ASSERT_TRUE(holder.ok()) << holder.error();
  holder.query("BEGIN");
  holder.query("LOCK TABLE locates IN ACCESS EXCLUSIVE MODE");
  t.keys("Enter");
  ASSERT_TRUE(box_within(t, "Enter to wait", 10 + tmux::screen_timeout())) << t.plain();
  t.keys("Escape");
  SEE_IN(t, "DATABASE  :");
  SEE_IN(t, "did not answer for");
  ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  EXPECT_EQ(t.exit_status(), 255) << t.plain();

  // The program's session is gone from the server (its connection closed; the
  // server notices while it waits on the lock), and its change with it.
  PgConnection look(conninfo());
  ASSERT_TRUE(look.ok()) << look.error();
  const std::string others =
      "FROM pg_stat_activity WHERE datname = current_database() AND pid NOT IN (pg_backend_pid(), " +
      holder.scalar("SELECT pg_backend_pid()") + ")";
  EXPECT_TRUE(tmux::eventually([&] { return look.scalar("SELECT count(*) " + others) == "0"; }))
      << look.scalar("SELECT string_agg(state || ' ' || query, '; ') " + others);
  holder.query("COMMIT");
  EXPECT_EQ(locations(), "SHOP A 1");
}

TEST_F(ServerWait, ABatchCommandSaysItWaitsOnceAndThenDoesItsWork) {
  {  // the tables made, one location in them
    tmux::TmuxSession t;
    start_with_a_location(t);
    t.keys("Escape");
    SEE_IN(t, "MAIN MENU");
    t.keys("Escape");
    ASSERT_TRUE(tmux::eventually([&] { return t.exit_status() != -1; })) << "still running\n" << t.plain();
  }
  PgConnection holder(conninfo());
  ASSERT_TRUE(holder.ok()) << holder.error();
  holder.query("BEGIN");
  holder.query("LOCK TABLE locates IN ACCESS EXCLUSIVE MODE");

  int status = -1;
  std::thread command([&] {
    std::string cmd = std::string(TALLOWAY_BINARY) + " --db " + tmux::shell_quote(conninfo()) + " export " +
                      tmux::shell_quote(path("out").string()) + " 2>" + tmux::shell_quote(path("err.txt").string());
    status = std::system(cmd.c_str());
  });
  // The word that it waits, after one answer wait; then another wait, in which it
  // is not said again.
  EXPECT_TRUE(tmux::eventually([&] { return !file_text(path("err.txt")).empty(); }, 30)) << "nothing said";
  std::this_thread::sleep_for(kAnotherAnswerWait);
  std::string waiting = file_text(path("err.txt"));
  holder.query("COMMIT");
  command.join();
  EXPECT_EQ(waiting, "talloway export: waiting for the database server (no answer for 5 s)\n");
  EXPECT_EQ(file_text(path("err.txt")), waiting);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(file_text(path("out") / "LOCATES.csv").find("SHOP A"), std::string::npos);
}

// The server's process stopped (SIGSTOP) while an import's COPY runs: it neither
// reads what is sent nor answers, and the connection stays open. The import says it
// waits, once, and when the process goes on every record is there.
TEST_F(ServerWait, AnImportWhoseServerProcessStopsMidCopyWaitsAndLoadsEveryRecord) {
  constexpr int kRows = 1000000;
  std::string csv = "LOCATE\r\n";
  char line[32];
  for (int i = 0; i < kRows; ++i)
    csv.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "\"L%07d\"\r\n", i)));
  std::filesystem::create_directories(path("in"));
  put_text(path("in") / "LOCATES.csv", csv);
  PgConnection look(conninfo());
  ASSERT_TRUE(look.ok()) << look.error();

  int status = -1;
  std::thread command([&] {
    std::string cmd = std::string(TALLOWAY_BINARY) + " --db " + tmux::shell_quote(conninfo()) + " import " +
                      tmux::shell_quote(path("in").string()) + " --create >/dev/null 2>" +
                      tmux::shell_quote(path("err.txt").string());
    status = std::system(cmd.c_str());
  });
  std::string pid;
  ASSERT_TRUE(tmux::eventually([&] {
    pid = look.scalar("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                      "pg_backend_pid() AND state = 'active' AND query LIKE 'COPY%'");
    return !pid.empty();
  }, 30)) << "no COPY seen";
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  EXPECT_TRUE(tmux::eventually([&] { return !file_text(path("err.txt")).empty(); }, 30)) << "nothing said";
  std::this_thread::sleep_for(kAnotherAnswerWait);
  std::string waiting = file_text(path("err.txt"));
  ASSERT_EQ(::kill(std::stoi(pid), SIGCONT), 0);
  command.join();
  EXPECT_EQ(waiting, "talloway import: waiting for the database server (no answer for 5 s)\n");
  EXPECT_EQ(file_text(path("err.txt")), waiting);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(look.scalar("SELECT count(DISTINCT locate) FROM locates"), std::to_string(kRows));
}

}  // namespace
}  // namespace talloway::testing
