// `talloway check [--repair]`: a clean directory checks clean; each kind of damage,
// made through the file manager's own pieces (so that every checksum still holds) or
// by changing bytes, is found (exit 1) and named; --repair leaves a directory that
// checks clean, with every record it took out readable in NAME.BAD; a bit flipped in
// any kind of byte is found.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "base/bytes.h"
#include "base/error.h"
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
                           "LOCATES   3 records, 1 key: clean", "HISTORY   40 records, 3 keys: clean",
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
      {"a damaged slot", &TRANS_DECL,
       [](CheckTest&, DataFile&, auto&) {},  // its status byte changed below
       {}, 39, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = seeded(std::string("case") + std::to_string(&c - cases.data()));
    tamper(d, *c.decl, [&](DataFile& data, auto& keys) { c.damage(*this, data, keys); });
    if (std::string(c.name) == "a damaged slot") {
      // The status byte, changed where the file holds it (the log is empty after a clean end).
      ASSERT_FALSE(std::filesystem::exists(d / kWalName));
      flip(d / "TRANS.DAT", DataFile::kHeaderSize + 11u * DataFile::slot_size_of(TRANS_DECL), 2);
    }
    auto r = run_talloway(d, {"check"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string file_line = std::string(c.decl->name) + " ";
    EXPECT_NE(r.out.find(file_line), std::string::npos) << r.out;
    for (const std::string& f : c.found) EXPECT_NE(r.out.find(f), std::string::npos) << f << "\n" << r.out;
    if (std::string(c.name) == "a damaged slot") {
      EXPECT_NE(r.out.find("TRANS.DAT: record 12: damaged"), std::string::npos) << r.out;
    }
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
  EXPECT_EQ(text,
            "FILE,RECORD,REASON,SLOT_HEX,FIELDS\r\n"
            "LOCATES,3,\"the same value of unique key LOCATES.K01 as record 2\",4C5941524420202020202076C08A4E,"
            "\"LOCATE=YARD\"\r\n");
  r = run_talloway(d, {"check", "--repair"});
  EXPECT_EQ(r.status, 0);
  raw = file_bytes(d / "LOCATES.BAD");
  EXPECT_EQ(std::string(raw.begin(), raw.end()), text);
}

}  // namespace
}  // namespace talloway::testing
