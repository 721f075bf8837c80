// A batch command that meets a damaged record names the file and the record and
// exits 2; the files are left as they were.
#include "batch_fixture.h"
#include "files/data_file.h"
#include "support/file_bytes.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Builds small data files in this process, flips one bit in a stored record, and runs the program
// as a child to see that it reports the damage. The files are closed before their bytes are
// edited, and the edit is written back before the child starts. The import tests then reopen the
// data files here and count records, which shows whether anything was added before the command
// stopped.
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
    // The first slot starts right after the header, so adding one slot size reaches the second.
    // XOR with a nonzero mask is sure to change the byte, whatever it held.
    b[DataFile::kHeaderSize + DataFile::slot_size_of(c.decl) + 3] ^= 0x20;  // in record 2
    put_bytes(d / c.file, b);
    CommandResult r = run_talloway(d, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(c.file) + " record 2: DAMAGED RECORD"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(d / c.file), b) << "the damaged file was changed";
    // Two cases damage the same file, so the sound bytes go back before the next one. The rerun
    // below also ties the failure above to the flipped bit.
    put_bytes(d / c.file, before);
    r = run_talloway(d, c.args);
    // The schedules have next = 1, far below the lower limit that a 2030 due date brings, so due
    // finds nothing and exits 1.
    EXPECT_TRUE(r.status == 0 || (c.args[0] == "due" && r.status == 1)) << r.status << " " << r.err;
  }
}

// An import's checks read the other files: a damaged record there stops the import
// before anything is written.
TEST_F(DamagedRecordCommandTest, AnImportWhoseCheckMeetsADamagedRecordImportsNothing) {
  auto d = dir("data"), in = dir("csv");
  open_files_in(d);
  add_record(Location{"SHOP"});
  add_record(Location{"YARD"});
  close_all_files();
  std::vector<char> b = file_bytes(d / "LOCATES.DAT");
  b[DataFile::kHeaderSize + DataFile::slot_size_of(LOCATES_DECL) + 2] ^= 0x01;  // YARD
  put_bytes(d / "LOCATES.DAT", b);
  // P1 names the sound SHOP and P2 the damaged YARD. An import that added rows as it checked them
  // would leave P1 behind, and the count below would be 1.
  put_text(in / "PLXAST.csv", "mastno,location,name,serno,purdat,purfm,cost,depr,other\n"
                              "P1,SHOP,Lathe,S1,1/02/99,Acme,100,0,\n"
                              "P2,YARD,Drill,S2,1/02/99,Acme,25.5,1.25,\n");
  CommandResult r = run_talloway(d, {"import", in.string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("LOCATES.DAT record 2: DAMAGED RECORD"), std::string::npos) << r.err;
  open_files_in(d);
  EXPECT_EQ(PLXAST.record_count(), 0);
  close_all_files();
  EXPECT_EQ(file_bytes(d / "LOCATES.DAT"), b);
}

// The import's additions take a damaged deleted slot: the same report, nothing imported.
TEST_F(DamagedRecordCommandTest, AnImportMeetingADamagedDeletedSlotImportsNothing) {
  auto d = dir("data"), in = dir("csv");
  open_files_in(d);
  add_record(Location{"SHOP"});
  add_record(Location{"YARD"});
  LOC.LOCATE = "YARD";
  ASSERT_EQ(LOCATES.get(LOC_LOCNDX), 0);
  ASSERT_EQ(LOCATES.del(), 0);
  close_all_files();
  std::vector<char> b = file_bytes(d / "LOCATES.DAT");
  b[DataFile::kHeaderSize + DataFile::slot_size_of(LOCATES_DECL) + 8] ^= 0x01;  // in the deleted slot 2
  put_bytes(d / "LOCATES.DAT", b);
  put_text(in / "LOCATES.csv", "LOCATE\nDOCK\n");
  CommandResult r = run_talloway(d, {"import", in.string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("LOCATES.DAT record 2: DAMAGED RECORD"), std::string::npos) << r.err;
  open_files_in(d);
  // SHOP alone is left after the deletion; an added DOCK would make the count 2.
  EXPECT_EQ(LOCATES.record_count(), 1);
  close_all_files();
}

}  // namespace
}  // namespace talloway::testing
