// What every batch command shares: --help, options refused with status 2, and the
// lock that keeps a second copy of the program off the files (batch_readers_test.cc:
// the commands that only read beside it).
#include "batch_fixture.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Judges the program from outside: the tests prepare a directory, run the program there, and look
// at the exit status, the text on out and err, and the files left behind. Data files a test needs
// are made by opening and closing them in the test's own process before the run.
class CliTest : public BatchTest {};

TEST_F(CliTest, HelpListsTheCommandsAndTheSettings) {
  auto d = dir("data");
  auto r = run_talloway(d, {"--help"});
  EXPECT_EQ(r.status, 0);
  // The words are looked for one at a time, so the help text may change its order and layout
  // freely, but dropping or renaming one of them fails the test and prints it.
  for (const char* word : {"due", "report NAME", "export DIR", "import DIR", "--dry-run", "--csv",
                           "TALLOWAY_PRINTER", "TALLOWAY_TODAY", "summarybytype", "--data-dir",
                           "TALLOWAY_DATA", "--version", "--no-color", "NO_COLOR", "--raw", "--pdf", "--create",
                           "history [EQPT [DESCNO]]", "--since", "--until", "calendar [FILE]", "--days N",
                           "--overdue", "--json", "F2"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // Help creates no files.
  EXPECT_TRUE(std::filesystem::is_empty(d));
}

TEST_F(CliTest, EveryCommandRefusesAnUnknownOption) {
  auto d = dir("data");
  for (const char* command : {"due", "report", "export", "import", "history", "calendar", "check"}) {
    std::vector<std::string> args{command};
    // report gets a NAME, export and import get a DIR, so that the unknown option is the one thing
    // wrong. Without them a missing argument would end with status 2 as well.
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
  // Opening the files makes them, so the second run has something to export. They are closed again
  // so that this process does not hold them while the program runs.
  open_files_in(d);
  close_all_files();
  auto r = run_talloway(d, {"export", "-odd"});
  EXPECT_EQ(r.status, 2);
  // The same name is refused as an option just above; behind "--" it is a directory, and being
  // relative it is made below d, where the program was started.
  r = run_talloway(d, {"export", "--", "-odd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(d / "-odd" / "PLXAST.csv"));
}

TEST_F(CliTest, VersionComesFromTheProjectAndTouchesNothing) {
  auto d = dir("data");
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_talloway(d, {flag});
    EXPECT_EQ(r.status, 0) << flag;
    // Only the first line is compared, so more may follow it. Without any line break, find gives
    // npos and substr takes the whole output.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "talloway " TALLOWAY_PROJECT_VERSION) << flag;
  }
  EXPECT_TRUE(std::filesystem::is_empty(d));
}

// In a directory without any of the data files every command says so and ends with
// status 2, creating nothing; import makes them only when asked to.
TEST_F(CliTest, ADirectoryWithoutDataFilesIsRefused) {
  auto d = dir("empty"), csv = dir("csv");
  // A good row, so that import can be refused only for the missing data files and not for its
  // input.
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Main\"\r\n");
  const std::vector<std::vector<std::string>> commands = {
      {"due"}, {"due", "--csv"}, {"report", "locations"}, {"export", csv.string()},
      {"import", csv.string()}, {"import", csv.string(), "--dry-run"}};
  for (const auto& args : commands) {
    auto r = run_talloway(d, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("no TALLOWAY data files in " + d.string()), std::string::npos)
        << args[0] << ": " << r.err;
    // Looked at after each command, so a file made by one of them is reported under that command.
    EXPECT_TRUE(std::filesystem::is_empty(d)) << args[0];
  }
  auto r = run_talloway(d, {"import", csv.string(), "--create"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(d / "LOCATES.DAT"));
  // The CSV directory holds LOCATES.csv alone, yet PLXAST.DAT is there too: --create is not
  // limited to the files that have a CSV.
  EXPECT_TRUE(std::filesystem::exists(d / "PLXAST.DAT"));
  // One data file is enough: the others are made as before.
  auto one = dir("one");
  open_files_in(one);
  close_all_files();
  for (const char* name : {"PLXAINT", "TRANS", "DESCFIL", "LOCATES"})
    std::filesystem::remove(one / (std::string(name) + ".DAT"));
  // Status 1 is what due gives on these empty files, as opposed to the 2 of a refusal.
  EXPECT_EQ(run_talloway(one, {"due"}).status, 1);
  EXPECT_TRUE(std::filesystem::exists(one / "TRANS.DAT"));
}

// --data-dir (before or after the command) and TALLOWAY_DATA choose the data
// directory; the option wins; paths given to a command stay relative to where it
// was started.
TEST_F(CliTest, TheDataDirectoryComesFromTheOptionOrTheSetting) {
  auto here = dir("here"), data = dir("data"), other = dir("other");
  open_files_in(data);
  add_record(Location{.locate = "Annex"});
  close_all_files();
  // Removes here/out first, so that the text returned comes from this run and not from the one
  // before. The relative "out" must land below here, whichever data directory was chosen.
  auto exported = [&](const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::filesystem::remove_all(here / "out");
    auto r = run_talloway(here, args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return file_text(here / "out" / "LOCATES.csv");
  };
  EXPECT_NE(exported({"--data-dir", data.string(), "export", "out"}, {}).find("Annex"), std::string::npos);
  EXPECT_NE(exported({"--data-dir=" + data.string(), "export", "out"}, {}).find("Annex"), std::string::npos);
  EXPECT_NE(exported({"export", "out", "--data-dir", data.string()}, {}).find("Annex"), std::string::npos);
  EXPECT_NE(exported({"export", "out"}, {"TALLOWAY_DATA=" + data.string()}).find("Annex"), std::string::npos);
  open_files_in(other);
  close_all_files();
  // other holds no location, so the absence of "Annex" shows that the option beat the setting,
  // which points at data.
  EXPECT_EQ(exported({"--data-dir", other.string(), "export", "out"}, {"TALLOWAY_DATA=" + data.string()})
                .find("Annex"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(here / "PLXAST.DAT"));

  // Each entry holds the arguments, one setting (empty for none) and the text err must show. A
  // wrong directory is named together with its source, option or setting; the last entry gives a
  // path that exists but is a file.
  for (const auto& [args, env, shown] :
       std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"--data-dir", (here / "nope").string(), "due"}, "", "--data-dir " + (here / "nope").string()},
           {{"due", "--data-dir", (here / "nope").string()}, "", "--data-dir " + (here / "nope").string()},
           {{"due"}, "TALLOWAY_DATA=" + (here / "nope").string(), "TALLOWAY_DATA=" + (here / "nope").string()},
           {{"--data-dir"}, "", "--data-dir needs a value"},
           {{"--data-dir", (data / "PLXAST.DAT").string()}, "", "not a directory"}}) {
    auto r = run_talloway(here, args, env.empty() ? std::vector<std::string>{} : std::vector{env});
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace talloway::testing
