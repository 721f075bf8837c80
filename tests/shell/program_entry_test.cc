// The program's entry run as a process: settings refused at start-up, and the
// interactive program refusing to start without a terminal (setsid: no controlling
// terminal, whatever the test runner has).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// status is the exit code, or -1 when the command could not be started or did not exit normally;
// output holds stdout and stderr together.
struct Result {
  int status;
  std::string output;
};

// env is pasted unquoted after the env command, so it can carry several assignments or an option
// such as -u NAME. With -w, setsid waits and passes on the program's exit code.
Result run(const std::string& env, const std::string& args = "") {
  std::string cmd = "cd /tmp && env " + env + " setsid -w " + TALLOWAY_BINARY + " " + args + " 2>&1";
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  // The output is read to its end first, so the child cannot block on a full pipe while pclose
  // waits for it.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(ProgramEntry, MalformedTodayIsRefusedWithExitCode2) {
  // A day that does not exist, no date at all, trailing text, and a well-formed date in a year
  // that is refused.
  for (const char* bad : {"2024-02-30", "yesterday", "2024-3-5x", "1700-01-01"}) {
    Result r = run(std::string("TALLOWAY_TODAY=") + bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.output.find("TALLOWAY_TODAY"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(bad), std::string::npos) << r.output;
  }
}

TEST(ProgramEntry, WithoutATerminalTheProgramSaysSo) {
  Result r = run("TALLOWAY_TODAY=2024-03-05");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("must be started in a terminal"), std::string::npos) << r.output;
  r = run("TALLOWAY_TODAY=2024-03-05", "--keys");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("must be started in a terminal"), std::string::npos) << r.output;
}

// There is no terminal here either, so status 2 instead of 1 shows that the directory is checked
// first.
TEST(ProgramEntry, ABadDataDirectoryIsRefusedBeforeAnyScreen) {
  Result r = run("TALLOWAY_TODAY=2024-03-05", "--data-dir /nonexistent/talloway");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("--data-dir /nonexistent/talloway: No such file or directory"), std::string::npos)
      << r.output;
  r = run("TALLOWAY_TODAY=2024-03-05 TALLOWAY_DATA=/nonexistent/talloway");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("TALLOWAY_DATA=/nonexistent/talloway"), std::string::npos) << r.output;
}

// The status equals that of a missing terminal; only the message tells the two apart.
TEST(ProgramEntry, ADumbTerminalIsToldWhyNot) {
  Result r = run("TERM=dumb TALLOWAY_TODAY=2024-03-05");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("TERM=dumb cannot"), std::string::npos) << r.output;
}

TEST(ProgramEntry, HelpListsTheKeyViewer) {
  Result r = run("-u TALLOWAY_TODAY", "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("--keys"), std::string::npos) << r.output;
}

}  // namespace
