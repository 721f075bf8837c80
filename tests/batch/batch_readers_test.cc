// The commands that only read (due, report, export) beside a writer, and on
// read-only media.
#include "base/fault_env.h"
#include "batch_fixture.h"
#include "shell/batch.h"
#include "support/file_bytes.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

class ReadersTest : public BatchTest {};

// The commands that only read run beside a writer that holds the files (here this
// process, as the screen program would), and see every operation it completed, though
// it is still only in the writer's log; a command that writes is refused.
TEST_F(ReadersTest, RunBesideTheWriterAndAWriterIsRefused) {
  auto d = dir("data"), out = dir("csv"), csv = dir("in");
  open_files_in(d);  // this process now holds the files
  add_record(Location{"QUAYSIDE"});
  ASSERT_TRUE(std::filesystem::exists(d / "TALLOWAY.WAL")) << "the change waits in the log";
  EXPECT_EQ(run_talloway(d, {"due"}).status, 1) << "nothing is due";
  auto r = run_talloway(d, {"export", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<char> exported = file_bytes(out / "LOCATES.csv");
  EXPECT_NE(std::string(exported.begin(), exported.end()).find("QUAYSIDE"), std::string::npos)
      << "the completed ADD is seen";
  r = run_talloway(d, {"report", "locations"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QUAYSIDE"), std::string::npos);
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Main\"\r\n");
  r = run_talloway(d, {"import", csv.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("another copy of the program holds the files"), std::string::npos) << r.err;
  // The writer goes on while a reader has come and gone.
  add_record(Location{"BACKYARD"});
  close_all_files();
  EXPECT_FALSE(std::filesystem::exists(d / "TALLOWAY.WAL")) << "a clean end empties the log into the files";
  r = run_talloway(d, {"report", "locations"});
  EXPECT_NE(r.out.find("BACKYARD"), std::string::npos);
}

// Files on read-only media (a backup): the commands that only read work, and one
// that writes says why it cannot.
TEST_F(ReadersTest, WorkOnReadOnlyMedia) {
  auto d = dir("data"), out = dir("csv"), csv = dir("in");
  open_files_in(d);
  add_record(Location{"ARCHIVE"});
  close_all_files();
  FaultEnv media;
  media.read_only_media(d.string());
  ScopedEnv scoped(media);
  auto batch = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "talloway");
    set_data_directory(d.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return batch_main(static_cast<int>(args.size()), argv.data());
  };
  EXPECT_EQ(batch({"export", out.string()}), 0);
  std::vector<char> got = file_bytes(out / "LOCATES.csv");
  EXPECT_NE(std::string(got.begin(), got.end()).find("ARCHIVE"), std::string::npos);
  EXPECT_EQ(batch({"due"}), 1);
  put_text(csv / "LOCATES.csv", "LOCATE\r\n\"Main\"\r\n");
  EXPECT_EQ(batch({"import", csv.string()}), 2);
}

}  // namespace
}  // namespace talloway::testing
