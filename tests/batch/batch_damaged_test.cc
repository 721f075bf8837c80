// A batch command that meets a damaged record names the file and the record and
// exits 2; the files are left as they were.
#include "batch_fixture.h"
#include "files/data_file.h"
#include "support/file_bytes.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

class DamagedRecordCommandTest : public BatchTest {};

TEST_F(DamagedRecordCommandTest, TheCommandNamesTheFileAndTheRecordAndExits2) {
  auto d = dir("data"), out = dir("csv");
  open_files_in(d);
  add_record(Location{"SHOP"});
  add_record(Location{"YARD"});
  add_record(Equipment{.mastno = "E1", .location = "SHOP", .name = "PUMP"});
  add_record(Schedule{.mastno = "E1", .descno = "D1", .name = "PUMP", .interval = 30, .next = 1});
  add_record(Schedule{.mastno = "E1", .descno = "D2", .name = "PUMP", .interval = 30, .next = 1});
  close_all_files();
  struct Case {
    const char* file;
    const FileDecl& decl;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"LOCATES.DAT", LOCATES_DECL, {"export", out.string()}},
      {"LOCATES.DAT", LOCATES_DECL, {"report", "locations"}},
      {"PLXAINT.DAT", PLXAINT_DECL, {"due", "--date", "2030-01-01"}},
      {"PLXAINT.DAT", PLXAINT_DECL, {"report", "schedules"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::vector<char> before = file_bytes(d / c.file);
    std::vector<char> b = before;
    b[DataFile::kHeaderSize + DataFile::slot_size_of(c.decl) + 3] ^= 0x20;  // in record 2
    put_bytes(d / c.file, b);
    CommandResult r = run_talloway(d, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(c.file) + " record 2: DAMAGED RECORD"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(d / c.file), b) << "the damaged file was changed";
    put_bytes(d / c.file, before);
    r = run_talloway(d, c.args);
    EXPECT_TRUE(r.status == 0 || (c.args[0] == "due" && r.status == 1)) << r.status << " " << r.err;
  }
}

}  // namespace
}  // namespace talloway::testing
