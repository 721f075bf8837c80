// What every batch command shares: --help, options refused with status 2, and the
// lock that keeps a second copy of the program off the files.
#include "batch_fixture.h"

namespace talloway::testing {
namespace {

class CliTest : public BatchTest {};

TEST_F(CliTest, HelpListsTheCommandsAndTheSettings) {
  auto d = dir("data");
  auto r = run_talloway(d, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"due", "report NAME", "export DIR", "import DIR", "--dry-run", "--csv",
                           "TALLOWAY_PRINTER", "TALLOWAY_TODAY", "summarybytype"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // Help creates no files.
  EXPECT_TRUE(std::filesystem::is_empty(d));
}

TEST_F(CliTest, EveryCommandRefusesAnUnknownOption) {
  auto d = dir("data");
  for (const char* command : {"due", "report", "export", "import"}) {
    std::vector<std::string> args{command};
    if (std::string(command) == "report") args.push_back("due");
    if (std::string(command) == "export" || std::string(command) == "import") args.push_back(d.string());
    args.push_back("--no-such-option");
    auto r = run_talloway(d, args);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find("unknown option '--no-such-option'"), std::string::npos) << command << r.err;
  }
}

TEST_F(CliTest, AfterTwoDashesEveryArgumentIsADirectory) {
  auto d = dir("data");
  auto r = run_talloway(d, {"export", "-odd"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(d, {"export", "--", "-odd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(d / "-odd" / "PLXAST.csv"));
}

TEST_F(CliTest, ASecondCopyIsRefusedWhileTheFilesAreHeld) {
  auto d = dir("data"), out = dir("csv");
  open_files_in(d);  // this process now holds the files
  for (std::vector<std::string> args : {std::vector<std::string>{"due"},
                                        {"export", out.string()},
                                        {"report", "locations"}}) {
    auto r = run_talloway(d, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("another copy of the program holds the files"), std::string::npos)
        << args[0] << ": " << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "nothing exported";
  close_all_files();
  EXPECT_EQ(run_talloway(d, {"due"}).status, 1) << "once the files are free, nothing is due";
}

}  // namespace
}  // namespace talloway::testing
