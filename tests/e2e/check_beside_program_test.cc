// `talloway check` while the program is open on the same files in a terminal: it
// sees what the screens wrote (still only in the program's log), finds damage, and
// `--repair` is refused until the program has ended; then the repair leaves files
// that check clean.
#include "e2e_fixture.h"

namespace talloway::e2e {
namespace {

class CheckBesideProgram : public EndToEnd {
 protected:
  // Runs `talloway check ARGS` in the data directory: its output and exit status.
  std::string check(const std::string& args) {
    return tmux::run_output("cd " + tmux::shell_quote(data_.string()) + " && env -u TALLOWAY_DB " +
                            std::string(TALLOWAY_BINARY) + " check " + args + " 2>&1; echo \"exit=$?\"");
  }
};

TEST_F(CheckBesideProgram, SeesTheScreensWritesAndRepairWaitsForTheProgram) {
  tmux::TmuxSession t;
  start(t, "1990-06-15", "");
  ASSERT_TRUE(t.wait_for("Press ENTER to continue...")) << t.plain();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("MAIN MENU")) << t.plain();
  t.keys("e Enter");
  ASSERT_TRUE(t.wait_for("Record will be Added")) << t.plain();
  t.text("SHOP A");
  t.keys("Enter");
  ASSERT_TRUE(t.wait_gone("Record will be Added")) << t.plain();
  ASSERT_TRUE(t.wait_for("SHOP A")) << t.plain();

  std::string out = check("");
  EXPECT_NE(out.find("LOCATES   1 record, 1 key: clean"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;

  // A byte of a header outside its fields, changed under the running program.
  {
    std::fstream f(data_ / "DESCFIL.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3000);
    f.put('\x5a');
  }
  out = check("");
  EXPECT_NE(out.find("DESCFIL.DAT: header damaged"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
  out = check("--repair");
  EXPECT_NE(out.find("another copy of the program holds the files"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=2"), std::string::npos) << out;
  ASSERT_TRUE(t.wait_for("SHOP A")) << "the program goes on\n" << t.plain();

  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("MAIN MENU")) << t.plain();
  t.keys("Escape");
  ASSERT_EQ(t.exit_status(), 0) << t.plain();
  out = check("--repair");
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  out = check("");
  EXPECT_NE(out.find("LOCATES   1 record, 1 key: clean"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace talloway::e2e
