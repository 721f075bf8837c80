// What OPEN, CREATE and BUILD leave: the codes for a missing, damaged, stale, locked,
// read-only or foreign data or key file, and the files a first run creates.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "files/data_file.h"
#include "files_fixture.h"

namespace talloway::testing {
namespace {

// Each test brings files on disk, mostly those of the global LOCATES, into one particular state,
// then checks what open, create or build returns along with error_text() and is_open(). Bytes are
// edited directly only while the files are closed, so close_all_files() comes before each such
// edit. Ordinary failures come back as codes; a differing declaration, a bad key entry and most
// operations on a file that won't open arrive as a thrown FatalError. LOC is the record buffer
// that LOCATES works through, while every extra ManagedFile gets a buffer of its own. Checks made
// in another process report through the child's exit status.
class OpenCodes : public FilesTest {};

TEST_F(OpenCodes, FirstRunCreatesEveryDataAndKeyFile) {
  // The rows must stand in the order of ALL_FILES, since one index walks both. Places left out of
  // a row are null pointers, which the loop below skips.
  const char* keys[6][3] = {{"PLXAST.K01", "PLXAST.K02"}, {"PLXAINT.K01", "PLXAINT.K02"},
                            {"TRANS.K01", "TRANS.K02"}, {"DESCFIL.K01"}, {"LOCATES.K01"},
                            {"HISTORY.K01", "HISTORY.K02", "HISTORY.K03"}};
  for (int i = 0; i < 6; ++i) {
    ManagedFile& f = *ALL_FILES[i];
    // The failing open comes first so that there is an error text for create() to clear.
    EXPECT_EQ(f.open(), 2);
    EXPECT_EQ(error_text(), "FILE NOT FOUND");
    EXPECT_EQ(f.create(), 0);
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(error_text(), "");
    EXPECT_TRUE(exists(std::string(f.decl().name) + ".DAT"));
    for (const char* k : keys[i])
      if (k) {
        EXPECT_TRUE(exists(k)) << k;
      }
  }
  EXPECT_FALSE(exists("DESCFIL.K02"));
  // create() leaves the files open. Closing them makes the opens below start from what is on disk.
  close_all_files();
  for (ManagedFile* f : ALL_FILES) EXPECT_EQ(f->open(), 0) << f->decl().name;
}

// Each case damages or removes something after a clean create with a few records,
// then expects OPEN's code; a 46 must be cured by BUILD with every record kept.
struct OpenCase {
  const char* what;
  // Runs with the files closed and must leave them closed, because OPEN is tried right after it.
  std::function<void(FilesTest&)> damage;
  int code;
};

TEST_F(OpenCodes, DamagedOrMissingFilesGiveTheirCodes) {
  auto flip = [](FilesTest& t, const char* name, std::size_t at) {
    auto b = t.read_bytes(name);
    ASSERT_LT(at, b.size());
    // XOR with a nonzero value changes the byte whatever it held, and the length stays the same.
    b[at] = static_cast<char>(b[at] ^ 0x5a);
    t.write_bytes(name, b);
  };
  std::vector<OpenCase> cases = {
      {"nothing", [](FilesTest&) {}, 0},
      {"no data file", [](FilesTest& t) { std::filesystem::remove(t.path("LOCATES.DAT")); }, 2},
      {"zero-length data file", [](FilesTest& t) { t.write_bytes("LOCATES.DAT", {}); }, 36},
      {"garbage data file", [](FilesTest& t) { t.write_bytes("LOCATES.DAT", std::vector<char>(9000, 'x')); }, 36},
      {"truncated data file",
       [](FilesTest& t) {
         auto b = t.read_bytes("LOCATES.DAT");
         b.resize(b.size() - 5);
         t.write_bytes("LOCATES.DAT", b);
       },
       36},
      {"header byte damaged", [&](FilesTest& t) { flip(t, "LOCATES.DAT", 20); }, 36},
      {"key file missing", [](FilesTest& t) { std::filesystem::remove(t.path("LOCATES.K01")); }, 46},
      {"zero-length key file", [](FilesTest& t) { t.write_bytes("LOCATES.K01", {}); }, 38},
      {"garbage key file", [](FilesTest& t) { t.write_bytes("LOCATES.K01", std::vector<char>(8192, '\x07')); }, 38},
      {"key header damaged", [&](FilesTest& t) { flip(t, "LOCATES.K01", 3); }, 38},
      {"a key file of another file",
       [](FilesTest& t) { std::filesystem::copy_file(t.path("DESCFIL.K01"), t.path("LOCATES.K01"),
                                                     std::filesystem::copy_options::overwrite_existing); },
       38},
      {"a stale copy of the key file",
       [](FilesTest& t) {
         // The saved key file is sound in itself, but the data file gains a record after the copy.
         // That is why the answer is 46, rebuild, and not 38, invalid.
         auto old = t.read_bytes("LOCATES.K01");
         LOCATES.open();
         add_loc("LATER");
         close_all_files();
         t.write_bytes("LOCATES.K01", old);
       },
       46},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    close_all_files();
    // Every case starts from an empty directory, so damage from one cannot reach the next.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    // DESCFIL is here only to supply a valid key file that belongs to another file.
    ASSERT_EQ(DESCFIL.create(), 0);
    ASSERT_EQ(LOCATES.create(), 0);
    for (const char* n : {"SHOP", "YARD", "OFFICE"}) ASSERT_NE(add_loc(n), 0);
    close_all_files();
    c.damage(*this);
    std::int64_t before = 3;
    EXPECT_EQ(LOCATES.open(), c.code);
    EXPECT_EQ(error_text(), error_text_for(c.code));
    EXPECT_EQ(LOCATES.is_open(), c.code == 0);
    if (c.code == 46) {
      // This case adds LATER to the three starting records, so the rebuild has to keep 4.
      if (std::string(c.what) == "a stale copy of the key file") before = 4;
      EXPECT_EQ(LOCATES.build(), 0);
      EXPECT_TRUE(LOCATES.is_open());
      EXPECT_EQ(LOCATES.record_count(), before);
      // Opening again shows that the rebuilt key file on disk is accepted, not just the state
      // BUILD left in memory.
      close_all_files();
      EXPECT_EQ(LOCATES.open(), 0);
      // The record was added as YARD; finding it as "yard" shows that the rebuilt key still
      // ignores case.
      LOC.LOCATE = "yard";
      EXPECT_EQ(LOCATES.get(LOC_LOCNDX), 0);
    }
  }
}

TEST_F(OpenCodes, ADeclarationThatDiffersIsNeverRead) {
  static const FieldDecl fields[] = {{"LOCATE", FieldType::String, 0, 10, 0}};
  static const KeyDecl keys[] = {{"LOCNDX", {0}, 1, false}};  // duplicates allowed: differs
  static const FileDecl other{"LOCATES", "LOC", 10, fields, keys, true, true};
  LocRecord buf;
  // It has the same file name as LOCATES, so its create() writes the very LOCATES.DAT that the
  // global object then tries to open.
  ManagedFile impostor(other, &buf);
  ASSERT_EQ(impostor.create(), 0);
  // While the impostor held the file, LOCATES would get 5, access denied, before the declaration
  // could matter.
  impostor.close();
  try {
    LOCATES.open();
    FAIL() << "opened a file of another declaration";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.report.code, 47);
    EXPECT_EQ(e.report.code_text, "INVALID RECORD DECLARATION");
    EXPECT_EQ(e.report.what, "LOCATES.DAT");
  }
  close_all_files();
}

TEST_F(OpenCodes, CreateRefusesABadNameAndAFileWithoutTheCreateAttribute) {
  static const FieldDecl fields[] = {{"LOCATE", FieldType::String, 0, 10, 0}};
  static const KeyDecl keys[] = {{"LOCNDX", {0}, 1, true}};
  static const FileDecl bad_name{"LOC ATES", "LOC", 10, fields, keys, true, true};
  // The first of the two closing flags is the create attribute. It is true in bad_name, so the 45
  // there comes from the blank in the name alone.
  static const FileDecl no_create{"NOCREATE", "NOC", 10, fields, keys, false, true};
  LocRecord buf;
  ManagedFile a(bad_name, &buf), b(no_create, &buf);
  EXPECT_EQ(a.create(), 45);
  EXPECT_EQ(error_text(), "INVALID FILENAME");
  EXPECT_EQ(b.create(), 54);
  EXPECT_EQ(error_text(), "NO CREATE ATTRIBUTE");
  EXPECT_FALSE(exists("NOCREATE.DAT"));
  // A directory that cannot hold the file: the system's code, and the file stays closed.
  set_data_directory((dir_ / "missing").string());
  EXPECT_EQ(LOCATES.create(), 3);
  EXPECT_EQ(error_text(), "PATH NOT FOUND");
  EXPECT_FALSE(LOCATES.is_open());
  // A missing directory gives 3 from OPEN as well, where a missing file in an existing directory
  // gives 2.
  EXPECT_EQ(LOCATES.open(), 3);
  set_data_directory(dir_.string());
}

TEST_F(OpenCodes, ASecondHolderIsRefusedWithAccessDenied) {
  ASSERT_EQ(LOCATES.create(), 0);
  LocRecord buf;
  // A second object in the same process must be refused too. Classic POSIX record locks do not
  // conflict within one process, so they alone would not pass this test.
  ManagedFile second(LOCATES_DECL, &buf);
  EXPECT_EQ(second.open(), 5);
  EXPECT_EQ(error_text(), "ACCESS DENIED");
  EXPECT_EQ(second.create(), 5);  // never replaces a file in use
  add_loc("KEPT");
  close_all_files();
  // Another process is refused the same way while this one holds the file.
  ASSERT_EQ(LOCATES.open(), 0);
  pid_t pid = fork();
  if (pid == 0) {
    LocRecord b;
    ManagedFile f(LOCATES_DECL, &b);
    // _exit skips the destructors and the test framework's cleanup, which belong to the parent.
    // The code fits in the 8 bits of an exit status.
    _exit(f.open());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  close_all_files();
  EXPECT_EQ(LOCATES.open(), 0);
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(OpenCodes, AReadOnlyDataFileOpensReadOnlyWith67) {
  ASSERT_EQ(LOCATES.create(), 0);
  add_loc("SHOP");
  close_all_files();
  ::chmod(path("LOCATES.DAT").c_str(), 0444);
  ::chmod(dir_.c_str(), 0755);
  // Permissions bind only an unprivileged user: try in a child that gives up root.
  pid_t pid = fork();
  if (pid == 0) {
    // The group must be given up before the user: once setuid has dropped root, setgid would no
    // longer be permitted.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    set_fatal_handler([](const FatalReport&) { _exit(101); });
    int code = LOCATES.open();
    // A plain 0 would read as success in the parent, so it leaves as 102. Other codes leave
    // unchanged; a status of 67 therefore means the code was right but read_only() was false.
    if (code != 67 || !LOCATES.read_only()) _exit(code == 0 ? 102 : code);
    LOC.LOCATE = "shop";
    if (LOCATES.get(LOC_LOCNDX) != 0) _exit(103);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OpenCodes, BuildKeepsRecordsThatCollideOnAUniqueKey) {
  ASSERT_EQ(LOCATES.create(), 0);
  ASSERT_NE(add_loc("ALPHA"), 0);
  ASSERT_NE(add_loc("BETA"), 0);
  close_all_files();
  // Make record 2 read "alpha" behind the key file's back.
  auto b = read_bytes("LOCATES.DAT");
  const std::uint32_t ss = DataFile::slot_size_of(LOCATES_DECL);
  // Slot n starts at kHeaderSize + (n - 1) * ss, so record 2 lies one slot past the header. Byte 0
  // of a slot is its state and the fields follow from byte 1.
  std::size_t slot2 = DataFile::kHeaderSize + ss;
  std::memcpy(&b[slot2 + 1], "alpha     ", 10);
  DataFile::seal(2, reinterpret_cast<std::uint8_t*>(&b[slot2]), ss);  // a change, not damage
  write_bytes("LOCATES.DAT", b);
  // The 40 is a report, not a refusal: the file is open afterwards and both records are in the
  // key, equal values in order of record number.
  EXPECT_EQ(LOCATES.build(), 40);
  EXPECT_EQ(error_text(), "CREATES DUPLICATE KEY");
  EXPECT_EQ(LOCATES.record_count(), 2);
  LOCATES.set(LOC_LOCNDX);
  std::vector<std::int32_t> order;
  while (LOCATES.next() == 0) order.push_back(LOCATES.pointer());
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(add_loc("ALPHA"), 0);  // the value is still taken
  EXPECT_EQ(error_code(), 40);
}

TEST_F(OpenCodes, AKeyEntryForARecordThatIsNotThereIsFatalAndAsksForARebuild) {
  ASSERT_EQ(LOCATES.create(), 0);
  ASSERT_NE(add_loc("ALPHA"), 0);
  ASSERT_NE(add_loc("BETA"), 0);
  close_all_files();
  auto b = read_bytes("LOCATES.DAT");
  const std::uint32_t ss = DataFile::slot_size_of(LOCATES_DECL);
  b[DataFile::kHeaderSize + ss] = 'D';  // record 2 deleted behind the key file's back
  // The slot is sealed again after the edit so that it reads as a deleted record and not as a
  // damaged one.
  DataFile::seal(2, reinterpret_cast<std::uint8_t*>(&b[DataFile::kHeaderSize + ss]), ss);
  write_bytes("LOCATES.DAT", b);
  // OPEN does not notice the leftover key entry. It comes to light only when the second NEXT
  // follows it to record 2.
  ASSERT_EQ(LOCATES.open(), 0);
  LOCATES.set(LOC_LOCNDX);
  EXPECT_EQ(LOCATES.next(), 0);
  try {
    LOCATES.next();
    FAIL() << "read a record that is not there";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.report.what, "LOCATES.K01");
    EXPECT_EQ(e.report.code, 38);
  }
  close_all_files();
  // The same call gave 0 before the bad entry was met, so the finding outlasts the close and
  // forces a rebuild.
  EXPECT_EQ(LOCATES.open(), 46);
  EXPECT_EQ(LOCATES.build(), 0);
  EXPECT_EQ(LOCATES.record_count(), 1);
}

TEST_F(OpenCodes, OperationsOnAFileThatCannotBeOpenedAreFatal) {
  try {
    LOC.LOCATE = "X";
    // Nothing was created in this test. GET tries to open the file itself, and the report joins
    // the operation's name to OPEN's code 2.
    LOCATES.get(LOC_LOCNDX);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.report.what, "ERROR FROM GET");
    EXPECT_EQ(e.report.code, 2);
  }
  for (auto [op, name] : std::vector<std::pair<std::function<void()>, const char*>>{
           {[] { LOCATES.set(LOC_LOCNDX); }, "ERROR IN SET"},
           {[] { LOCATES.add(); }, "ERROR IN ADD"},
           {[] { LOCATES.empty(); }, "ERROR IN EMPTY"}}) {
    try {
      op();
      FAIL() << name;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.report.what, name);
    }
  }
  // Reading on without a sequence or a current record is not fatal.
  EXPECT_EQ(LOCATES.next(), 33);
  EXPECT_EQ(LOCATES.put(), 33);
  EXPECT_EQ(LOCATES.del(), 33);
}

TEST(ErrorTexts, CodesAndTexts) {
  struct {
    int code;
    const char* text;
  } cases[] = {{0, ""}, {2, "FILE NOT FOUND"}, {3, "PATH NOT FOUND"}, {4, "TOO MANY OPEN FILES"},
               {5, "ACCESS DENIED"}, {8, "INSUFFICIENT MEMORY"}, {15, "INVALID DRIVE"},
               {33, "RECORD NOT AVAILABLE"}, {35, "RECORD NOT FOUND"}, {36, "INVALID DATA FILE"},
               {37, "FILE NOT OPEN"}, {38, "INVALID KEY FILE"}, {40, "CREATES DUPLICATE KEY"},
               {45, "INVALID FILENAME"}, {46, "KEY FILE MUST BE REBUILT"},
               {47, "INVALID RECORD DECLARATION"}, {54, "NO CREATE ATTRIBUTE"},
               {67, "FILE OPENED READ-ONLY"}, {73, "UNKNOWN ERROR"}, {1000, "UNKNOWN ERROR"},
               {-1, "UNKNOWN ERROR"}};
  for (auto& c : cases) {
    set_error(c.code);
    EXPECT_EQ(error_code(), c.code);
    EXPECT_EQ(error_text(), c.text) << c.code;
  }
  // The known range ends at 72; 73 in the table above is the first number past it.
  for (int code = 1; code <= 72; ++code) {
    EXPECT_FALSE(error_text_for(code).empty()) << code;
    EXPECT_NE(error_text_for(code), "UNKNOWN ERROR") << code;
  }
  // The last case left -1 as the current error, so it is cleared for whatever runs next.
  set_error(0);
}

}  // namespace
}  // namespace talloway::testing
