// `talloway check [--repair]`: a clean directory checks clean; each kind of damage,
// made through the file manager's own pieces (so that every checksum still holds) or
// by changing bytes, is found (exit 1) and named; --repair leaves a directory that
// checks clean, with every record it took out readable in NAME.BAD; a bit flipped in
// any kind of byte is found.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fault_env.h"
#include "batch_fixture.h"
#include "files/data_file.h"
#include "files/indexed_file.h"
#include "files/key_file.h"
#include "files/record_codec.h"
#include "files/wal.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

class CheckTest : public BatchTest {
 public:
  // No power is cut in this process: its syncs only cost time (the commands run in
  // children, on the real file system).
  void SetUp() override {
    BatchTest::SetUp();
    fast_.skip_real_syncs(true);
  }
  FaultEnv fast_;
  ScopedEnv scoped_{fast_};

  // Six files with records in each, some deleted (a deleted-record chain of three).
  std::filesystem::path seeded(const std::string& name) {
    auto d = dir(name);
    open_files_in(d);
    for (int i = 0; i < 40; ++i) {
      std::string no = "EQ" + std::to_string(100 + i);
      add_record(Equipment{.mastno = no, .location = i % 2 ? "QUAY" : "YARD", .name = "Pump " + no, .cost = 10.5 * i});
      add_record(Schedule{.mastno = no, .descno = "OIL", .name = "Pump", .mdesc = "Oil", .interval = 30,
                          .last = 45000, .next = 45030});
      add_record(Entry{.mastno = no, .descno = "OIL", .dat = 45000 + i, .ref = "R" + std::to_string(i % 7)});
      add_record(History{.mastno = no, .descno = "OIL", .dat = 44000 + i, .ref = "H", .procdat = 44001 + i});
    }
    // Enough history for key files of two levels (an inner page above the leaves).
    for (int i = 0; i < 400; ++i)
      add_record(History{.mastno = "EQ" + std::to_string(100 + i % 40), .descno = "OIL", .dat = 43000 + i, .ref = "P",
                         .procdat = 43001 + i});
    add_record(Description{.descno = "OIL", .text = "Change the oil"});
    add_record(Description{.descno = "BLT", .text = "Belt"});
    for (const char* l : {"QUAY", "YARD", "SHED"}) add_record(Location{.locate = l});
    for (int n : {5, 17, 30}) {
      EXPECT_EQ(PLXAST.get(n), 0);
      EXPECT_EQ(PLXAST.del(), 0);
    }
    close_all_files();
    return d;
  }

  std::filesystem::path copy_of(const std::filesystem::path& from, const std::string& name) {
    auto d = dir(name);
    std::filesystem::copy(from, d, std::filesystem::copy_options::recursive |
                                       std::filesystem::copy_options::overwrite_existing);
    return d;
  }

  // Runs f on the data file and key files of decl in d, opened for writing through the
  // log as the file manager opens them, then commits what f changed (the key files'
  // headers with the data file's generation, as every operation does).
  void tamper(const std::filesystem::path& d, const FileDecl& decl,
              const std::function<void(DataFile&, std::vector<std::unique_ptr<KeyFile>>&)>& f) {
    close_all_files();
    set_data_directory(d.string());
    DataFile data(decl);
    ASSERT_EQ(data.open(d.string() + "/" + decl.name + ".DAT"), 0);
    std::vector<KeyShape> shapes = key_shapes_of(decl);
    std::vector<std::unique_ptr<KeyFile>> keys;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      keys.push_back(std::make_unique<KeyFile>());
      ASSERT_EQ(keys[k]->open(d.string() + "/" + key_file_name(decl, k), shapes[k], data.generation(), false), 0);
    }
    f(data, keys);
    for (auto& k : keys) k->flush(data.generation());
    data.save_state();
    current_wal()->commit();
    for (auto& k : keys) k->close();
    data.close();
    close_all_files();
  }

  // The key entry of record n of decl (as stored in d) in key k.
  std::vector<std::uint8_t> entry_of(DataFile& data, const FileDecl& decl, int k, std::uint32_t n) {
    std::vector<KeyShape> shapes = key_shapes_of(decl);
    std::vector<std::uint8_t> rec(decl.record_width), e(shapes[std::size_t(k)].entry_width());
    EXPECT_EQ(data.read_record(n, rec.data()), 0);
    form_key(decl, k, rec.data(), e.data());
    bytes::put_be32(e.data() + shapes[std::size_t(k)].key_length, n);
    return e;
  }

  static void flip(const std::filesystem::path& p, std::uint64_t offset, int bit) {
    int fd = ::open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << p;
    std::uint8_t b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(offset)), 1) << p << " @" << offset;
    b ^= static_cast<std::uint8_t>(1u << bit);
    ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
  }
};

TEST_F(CheckTest, ASeededDirectoryChecksCleanAndEveryFileIsListed) {
  auto d = seeded("data");
  auto r = run_talloway(d, {"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* line : {"PLXAST    37 records (3 deleted), 2 keys: clean", "PLXAINT   40 records, 2 keys: clean",
                           "TRANS     40 records, 2 keys: clean", "DESCFIL   2 records, 1 key: clean",
                           "LOCATES   3 records, 1 key: clean", "HISTORY   440 records, 3 keys: clean",
                           "TALLOWAY.WAL", "no damage"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(d / "PLXAST.BAD"));
}

TEST_F(CheckTest, ADirectoryWithoutFilesCannotBeChecked) {
  auto d = dir("empty");
  auto r = run_talloway(d, {"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no TALLOWAY data files"), std::string::npos) << r.err;
}

// Each kind of damage, made so that only it is wrong: found (exit 1) and named, then
// repaired; a check after the repair is clean and no live record was lost unless it
// is in the readable file.
TEST_F(CheckTest, EachKindOfDamageIsFoundNamedAndRepaired) {
  struct Case {
    const char* name;
    const FileDecl* decl;
    std::function<void(CheckTest&, DataFile&, std::vector<std::unique_ptr<KeyFile>>&)> damage;
    std::vector<std::string> found;  // in the output of check
    std::uint64_t live_after;        // records of the file after the repair
    bool to_bad;                     // a record is moved to NAME.BAD
    // Then, with every file closed: a change of the files' bytes themselves.
    std::function<void(const std::filesystem::path&)> after = {};
  };
  const std::vector<Case> cases = {
      {"key entry removed", &PLXAST_DECL,
       [](CheckTest& t, DataFile& data, auto& keys) { EXPECT_TRUE(keys[1]->erase(t.entry_of(data, PLXAST_DECL, 1, 9).data())); },
       {"PLXAST.K02: record 9 has no entry (value 'YARD      EQ108')"}, 37, false},
      {"key entry pointing at a deleted record", &PLXAST_DECL,
       [](CheckTest&, DataFile&, auto& keys) {
         std::vector<std::uint8_t> e(7 + 4, ' ');
         std::memcpy(e.data(), "GHOST", 5);
         bytes::put_be32(e.data() + 7, 17);
         keys[0]->insert(e.data());
       },
       {"PLXAST.K01: an entry 'GHOST' for record 17, which is deleted"}, 37, false},
      {"key entry past the last record", &LOCATES_DECL,
       [](CheckTest&, DataFile&, auto& keys) {
         std::vector<std::uint8_t> e(10 + 4, ' ');
         std::memcpy(e.data(), "ZZZ", 3);
         bytes::put_be32(e.data() + 10, 99);
         keys[0]->insert(e.data());
       },
       {"LOCATES.K01: an entry 'ZZZ' for record 99, past the last record"}, 3, false},
      {"wrong key byte in an entry", &DESCFIL_DECL,
       [](CheckTest& t, DataFile& data, auto& keys) {
         std::vector<std::uint8_t> e = t.entry_of(data, DESCFIL_DECL, 0, 2);
         EXPECT_TRUE(keys[0]->erase(e.data()));
         e[0] = 'C';  // BLT -> CLT
         keys[0]->insert(e.data());
       },
       {"DESCFIL.K01: record 2 has no entry (value 'BLT')", "DESCFIL.K01: an entry 'CLT' for record 2, which holds another value"},
       2, false},
      {"two records under one value of a unique key", &LOCATES_DECL,
       [](CheckTest&, DataFile& data, auto&) {
         std::vector<std::uint8_t> rec(10, ' ');
         std::memcpy(rec.data(), "QUAY", 4);
         data.write(3, rec.data());  // SHED becomes a second QUAY; the keys are left alone
       },
       {"LOCATES.K01: records 1 and 3 hold the same value 'QUAY' of a unique key",
        "LOCATES.K01: record 3 has no entry (value 'QUAY')"},
       2, true},
      {"a cycle in the deleted-record chain", &PLXAST_DECL,
       [](CheckTest&, DataFile& data, auto&) { data.remove(17); },  // 17 is deleted already: 17 -> 30 -> 17
       {"PLXAST.DAT: deleted-record chain: record 30 leads back to record 17 (a cycle)"}, 37, false},
      {"a deleted record off the chain", &PLXAST_DECL,
       [](CheckTest&, DataFile& data, auto&) {
         EXPECT_EQ(data.allocate(), 30u);  // taken from the chain and counted, never written
       },
       {"PLXAST.DAT: header counts 38 records, the file holds 37",
        "PLXAST.DAT: deleted-record chain: 1 deleted record(s) not on it (the first: record 30)"},
       37, false},
      {"a damaged slot", &TRANS_DECL, [](CheckTest&, DataFile&, auto&) {},
       {"TRANS.DAT: record 12: damaged (its slot fails its check)"}, 39, true,
       [](const std::filesystem::path& d) {
         // Its status byte, changed where the file holds it (the log is empty after a clean end).
         ASSERT_FALSE(std::filesystem::exists(d / kWalName));
         flip(d / "TRANS.DAT", DataFile::kHeaderSize + 11u * DataFile::slot_size_of(TRANS_DECL), 2);
       }},
      {"a key file missing", &HISTORY_DECL, [](CheckTest&, DataFile&, auto&) {}, {"HISTORY.K02: missing"}, 440,
       false, [](const std::filesystem::path& d) { std::filesystem::remove(d / "HISTORY.K02"); }},
      {"a key file of another time", &DESCFIL_DECL, [](CheckTest&, DataFile&, auto&) {},
       {"DESCFIL.K01: made for another state of the data file (another generation)"}, 2, false,
       [](const std::filesystem::path& d) {
         // The key file as it was before the file's last change.
         std::filesystem::copy_file(d / "DESCFIL.K01", d / "old.K01");
         open_files_in(d);
         DSC.DESCNO = "OIL";
         ASSERT_EQ(DESCFIL.get(DSC_DSCRNDX), 0);
         DSC.DSCDESC = "Oil and filter";
         ASSERT_EQ(DESCFIL.put(), 0);
         close_all_files();
         std::filesystem::copy_file(d / "old.K01", d / "DESCFIL.K01", std::filesystem::copy_options::overwrite_existing);
       }},
  };
  auto base = seeded("base");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = copy_of(base, std::string("case") + std::to_string(&c - cases.data()));
    tamper(d, *c.decl, [&](DataFile& data, auto& keys) { c.damage(*this, data, keys); });
    if (c.after) c.after(d);
    auto r = run_talloway(d, {"check"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string file_line = std::string(c.decl->name) + " ";
    EXPECT_NE(r.out.find(file_line), std::string::npos) << r.out;
    for (const std::string& f : c.found) EXPECT_NE(r.out.find(f), std::string::npos) << f << "\n" << r.out;
    r = run_talloway(d, {"check", "--repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("repair: ") + c.decl->name + ": "), std::string::npos) << r.out;
    r = run_talloway(d, {"check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::filesystem::path bad = d / (std::string(c.decl->name) + ".BAD");
    EXPECT_EQ(std::filesystem::exists(bad), c.to_bad);
    // The repaired file reads through the file manager with the records it should.
    open_files_in(d);
    ManagedFile* mf = nullptr;
    for (ManagedFile* f : ALL_FILES)
      if (&f->decl() == c.decl) mf = f;
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(mf->record_count(), static_cast<std::int64_t>(c.live_after));
    close_all_files();
  }
}

// What --repair moves out is in NAME.BAD, a CSV the user can read: the file, the
// record number, why, the slot's bytes in hex, the fields as far as they read; a
// second repair does not write it twice.
TEST_F(CheckTest, RepairWritesMovedRecordsToAReadableFile) {
  auto d = seeded("data");
  tamper(d, LOCATES_DECL, [](DataFile& data, auto&) {
    std::vector<std::uint8_t> rec(10, ' ');
    std::memcpy(rec.data(), "YARD", 4);
    data.write(3, rec.data());
  });
  auto r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("repair: LOCATES: 1 record moved to LOCATES.BAD (3)"), std::string::npos) << r.out;
  std::vector<char> raw = file_bytes(d / "LOCATES.BAD");
  std::string text(raw.begin(), raw.end());
  const std::string head = "FILE,RECORD,REASON,SLOT_HEX,FIELDS\r\n"
                           "LOCATES,3,\"the same value of unique key LOCATES.K01 as record 2\",";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  // The slot's bytes: status 'L', the record, whatever the slot holds after it.
  std::string hex = text.substr(head.size(), text.find(',', head.size()) - head.size());
  EXPECT_EQ(hex.size(), 2u * DataFile::slot_size_of(LOCATES_DECL));
  EXPECT_EQ(hex.substr(0, 22), "4C59415244202020202020");
  EXPECT_EQ(text.substr(head.size() + hex.size()), ",\"LOCATE=YARD\"\r\n");
  r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 0);
  raw = file_bytes(d / "LOCATES.BAD");
  EXPECT_EQ(std::string(raw.begin(), raw.end()), text);
}

// Beside a writer that holds the files (this process, as the screen program would),
// check reads what it committed, though it is only in its log; --repair is refused.
// On read-only media check works too.
TEST_F(CheckTest, ChecksBesideTheWriterAndOnReadOnlyMediaAndRepairIsRefusedBesideIt) {
  auto d = seeded("data");
  open_files_in(d);
  add_record(Location{"HARBOUR"});
  ASSERT_TRUE(std::filesystem::exists(d / kWalName));
  auto r = run_talloway(d, {"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("LOCATES   4 records, 1 key: clean"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TALLOWAY.WAL  1 step committed"), std::string::npos) << r.out;
  r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 0) << "nothing to repair: the files are not touched" << r.err;
  close_all_files();
  tamper(d, LOCATES_DECL, [](DataFile& data, auto&) { data.remove(2); });  // keys left alone
  open_files_in(d);
  r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find("another copy of the program holds the files"), std::string::npos) << r.err;
  close_all_files();
  EXPECT_EQ(run_talloway(d, {"check"}).status, 1) << "the refused repair changed nothing";

  FaultEnv media;
  media.read_only_media(d.string());
  ScopedEnv scoped(media);
  EXPECT_EQ(run_batch(d, {"check"}), 1) << "found on read-only media";
  EXPECT_EQ(run_batch(d, {"check", "--repair"}), 2) << "a repair cannot write there";
}

// A bit flipped in any kind of byte of the files is found: check exits 1 and names the
// file; --repair then leaves files that check clean. Every bit of each place, each in
// a fresh copy of the same directory.
TEST_F(CheckTest, ABitFlippedInAnyKindOfByteIsFound) {
  auto base = seeded("base");
  auto u32 = [](const std::filesystem::path& p, std::uint64_t at) {
    std::vector<char> b = file_bytes(p);
    return bytes::get_u32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
  };
  const std::uint64_t ss = DataFile::slot_size_of(PLXAST_DECL);
  const std::uint32_t root = u32(base / "HISTORY.K01", 56), height = u32(base / "HISTORY.K01", 60);
  ASSERT_GE(height, 2u) << "an inner page above the leaves";
  std::vector<char> root_page = file_bytes(base / "HISTORY.K01");
  const std::uint32_t leaf =
      bytes::get_u32(reinterpret_cast<const std::uint8_t*>(root_page.data()) + std::size_t(root) * 4096 + 16);
  struct Place {
    const char* kind;
    const char* file;
    std::uint64_t offset;
  };
  const std::vector<Place> places = {
      {"data header: magic", "PLXAST.DAT", 3},
      {"data header: a state copy", "PLXAST.DAT", 64 + 8},
      {"data header: the other state copy", "PLXAST.DAT", 128 + 16},
      {"data header: declaration", "PLXAST.DAT", 256 + 4},
      {"data header: between its fields", "PLXAST.DAT", 50},
      {"data header: between the state copies and the declaration", "PLXAST.DAT", 200},
      {"data header: past the declaration", "PLXAST.DAT", 3000},
      {"slot status of a live record", "PLXAST.DAT", DataFile::kHeaderSize + 1 * ss},
      {"slot status of a deleted record", "PLXAST.DAT", DataFile::kHeaderSize + 4 * ss},
      {"data header: slot size", "PLXAST.DAT", 24},
      {"data header: its checksum", "PLXAST.DAT", 41},
      {"a key byte of a record", "PLXAST.DAT", DataFile::kHeaderSize + 1 * ss + 1 + 3},
      {"a byte of a record outside its keys", "PLXAST.DAT", DataFile::kHeaderSize + 1 * ss + PLXAST_DECL.record_width},
      {"a slot's checksum", "PLXAST.DAT", DataFile::kHeaderSize + 2 * ss - 1},
      {"a deleted slot's link", "PLXAST.DAT", DataFile::kHeaderSize + 4 * ss + 1},
      {"key file header: a field", "PLXAST.K01", 68},
      {"key file header: past its fields", "PLXAST.K01", 1000},
      {"key file inner page", "HISTORY.K01", std::uint64_t(root) * 4096 + 16 + 4 + 2},
      {"key file leaf page: an entry", "HISTORY.K01", std::uint64_t(leaf) * 4096 + 16 + 5},
      {"key file leaf page: its links", "HISTORY.K01", std::uint64_t(leaf) * 4096 + 4},
      {"key file leaf page: its checksum", "HISTORY.K01", std::uint64_t(leaf) * 4096 + 4090},
  };
  int round = 0;
  for (const Place& p : places) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(std::string(p.kind) + ", bit " + std::to_string(bit));
      auto d = copy_of(base, "flip" + std::to_string(round++));
      flip(d / p.file, p.offset, bit);
      auto r = run_talloway(d, {"check"});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("  ") + p.file + ": "), std::string::npos) << r.out;
      // And a repair leaves files that check clean (two bits of each place suffice).
      if (bit == 0 || bit == 5) {
        r = run_talloway(d, {"check", "--repair"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = run_talloway(d, {"check"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      }
      std::filesystem::remove_all(d);
    }
  }
}

// The log: a bit flipped in a committed step (or in its header) is damage, code 80,
// named; the files are then not checked against an older state.
TEST_F(CheckTest, ABitFlippedInTheLogIsFound) {
  auto d = seeded("data");
  open_files_in(d);
  for (const char* l : {"PIER", "DOCK", "MOLE"}) add_record(Location{l});
  const auto copy = d / "copy.wal";
  std::filesystem::copy_file(d / kWalName, copy);
  close_all_files();  // the files now hold every step; the copy is the log before that
  std::vector<char> log = file_bytes(copy);
  for (std::uint64_t at : {std::uint64_t(5), std::uint64_t(32 + 9), std::uint64_t(32 + 40), std::uint64_t(300)}) {
    for (int bit : {0, 6}) {
      SCOPED_TRACE("log byte " + std::to_string(at) + ", bit " + std::to_string(bit));
      std::filesystem::copy_file(copy, d / kWalName, std::filesystem::copy_options::overwrite_existing);
      flip(d / kWalName, at, bit);
      auto r = run_talloway(d, {"check"});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("TALLOWAY.WAL: a committed step at byte"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("80 DAMAGED LOG FILE"), std::string::npos) << r.out;
    }
  }
  ASSERT_GT(log.size(), 300u);
}

// A repair cut short by a power cut at any change or sync (every write not yet synced
// lost, the last one torn, files sometimes left longer with zeros): the next repair
// finishes it, the files then check clean, every record the repair takes out is in
// its NAME.BAD once and every other record is still there.
TEST_F(CheckTest, ARepairCutShortByAPowerCutIsFinishedByTheNext) {
  auto base = seeded("base");
  tamper(base, LOCATES_DECL, [](DataFile& data, auto&) {
    std::vector<std::uint8_t> rec(10, ' ');
    std::memcpy(rec.data(), "QUAY", 4);
    data.write(3, rec.data());
  });
  tamper(base, PLXAST_DECL, [this](DataFile& data, auto& keys) {
    EXPECT_TRUE(keys[1]->erase(entry_of(data, PLXAST_DECL, 1, 9).data()));
  });
  flip(base / "TRANS.DAT", DataFile::kHeaderSize + 11u * DataFile::slot_size_of(TRANS_DECL) + 7, 4);
  ASSERT_EQ(run_talloway(base, {"check"}).status, 1);
  // The repair in a child process, through the fault Env, the power cut after change
  // or sync `cut` (0: never); the changes and syncs of a whole repair when not cut.
  int killed = 0;
  auto repair_cut = [&](const std::filesystem::path& d, long cut, std::uint32_t seed) -> long {
    close_all_files();
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      FaultEnv faults;
      ScopedEnv scoped(faults);
      faults.set_scope(d.string());
      faults.skip_real_syncs(true);
      if (cut > 0) faults.power_cut_after(cut, seed, seed % 3 == 0);
      int status = run_batch(d, {"check", "--repair"});
      long total = faults.changes() + faults.syncs();
      if (::write(fds[1], &total, sizeof total) != sizeof total) _exit(5);
      _exit(status);
    }
    ::close(fds[1]);
    long total = -1;
    if (::read(fds[0], &total, sizeof total) != sizeof total) total = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    if (cut == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return total;
  };
  const long points = repair_cut(copy_of(base, "whole"), 0, 0);
  ASSERT_GT(points, 10);
  auto count = [](const std::filesystem::path& p, const std::string& row) {
    if (!std::filesystem::exists(p)) return 0;
    std::vector<char> b = file_bytes(p);
    std::string t(b.begin(), b.end());
    int n = 0;
    for (std::size_t at = t.find(row); at != std::string::npos; at = t.find(row, at + 1)) ++n;
    return n;
  };
  std::mt19937 rng(7);
  const long cuts = sanitized() ? 15 : 40;
  for (long i = 0; i < cuts; ++i) {
    const long cut = i < 20 ? 1 + i * points / 20 : 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    const std::uint32_t seed = rng();
    SCOPED_TRACE("power cut at " + std::to_string(cut) + " of " + std::to_string(points) + ", seed " +
                 std::to_string(seed));
    auto d = copy_of(base, "cut" + std::to_string(i));
    repair_cut(d, cut, seed);
    auto r = run_talloway(d, {"check", "--repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = run_talloway(d, {"check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(d / "TRANS.BAD", "\r\nTRANS,12,\"damaged\",4C"), 1) << "the slot's own bytes, status 'L' first";
    EXPECT_EQ(count(d / "LOCATES.BAD", "\r\nLOCATES,3,"), 1);
    open_files_in(d);
    EXPECT_EQ(TRANS.record_count(), 39);
    EXPECT_EQ(LOCATES.record_count(), 2);
    EXPECT_EQ(PLXAST.record_count(), 37);
    close_all_files();
    std::filesystem::remove_all(d);
    if (HasFailure()) break;
  }
  std::printf("%ld repairs cut short over %ld cut points, %d of them before the repair's end\n", cuts, points, killed);
  EXPECT_GT(killed, cuts / 2);
}

}  // namespace
}  // namespace talloway::testing
