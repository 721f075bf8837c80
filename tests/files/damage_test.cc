// Damaged files never crash or hang the file manager: every byte of a data file's
// header, and bytes all through its key files and records, are damaged one at a time
// (and the files cut at many lengths); OPEN must answer a code (0, 36, 38, 46) or end
// through the fatal path, and what opens must read through without a fault.
#include <filesystem>

#include "base/fault_env.h"
#include "files/key_file.h"
#include "files/wal.h"
#include "files_fixture.h"

namespace talloway::testing {
namespace {

class DamageTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    sized_.set_sizes({.key_node_entries = 8});  // several levels of pages from a few records
    sized_.skip_real_syncs(true);               // no power is cut here: syncs only cost time
    ASSERT_EQ(TRANS.create(), 0);
    for (int i = 0; i < 120; ++i) ASSERT_NE(add_trn("M" + std::to_string(i % 13), "D", "R" + std::to_string(i)), 0);
    for (int i = 0; i < 120; i += 7) {
      ASSERT_EQ(TRANS.get(i + 1), 0);
      ASSERT_EQ(TRANS.del(), 0);
    }
    close_all_files();
    for (const char* n : {"TRANS.DAT", "TRANS.K01", "TRANS.K02"}) original_[n] = read_bytes(n);
  }
  FaultEnv sized_;
  ScopedEnv scoped_{sized_};
  void restore() {
    close_all_files();
    for (auto& [n, b] : original_) write_bytes(n, b);
  }
  // Opens (rebuilding on 46) and reads everything; returns the open code, or -1 when
  // the fatal path was taken.
  int exercise() {
    try {
      int code = TRANS.open();
      if (code == 46) {
        if (TRANS.build() == 40) code = 40;
      }
      if (!TRANS.is_open()) return code;
      for (const Key* k : {&TRN_TRNNDX, &TRN_REFNDX}) {
        TRANS.set(*k);
        int guard = 0;
        while (TRANS.next() == 0 && ++guard < 1000) {
        }
        EXPECT_LT(guard, 1000) << "a scan that does not end";
        TRANS.set(*k);
        guard = 0;
        while (TRANS.previous() == 0 && ++guard < 1000) {
        }
        EXPECT_LT(guard, 1000);
      }
      for (int n = 0; n < 130; ++n) TRANS.get(n);
      TRN.MASTNO = "M3";
      TRN.DESCNO = "D";
      TRANS.get(TRN_TRNNDX);
      add_trn("NEW", "D", "NEWREF");
      return code;
    } catch (const FatalError& e) {
      EXPECT_TRUE(e.report.code == 36 || e.report.code == 38 || e.report.code == 47) << e.report.code;
      last_fatal_ = e.report;
      return -1;
    }
  }
  std::map<std::string, std::vector<char>> original_;
  FatalReport last_fatal_;
};

TEST_F(DamageTest, EveryDamagedByteIsAnsweredWithACodeOrTheFatalPath) {
  // Offsets to damage in each file: the headers byte by byte, then samples of every
  // record and of the used part of every key page.
  std::vector<std::pair<std::string, std::size_t>> targets;
  std::size_t fine = sanitized() ? 5 : 2;
  for (std::size_t at = 0; at < 400; at += fine) targets.emplace_back("TRANS.DAT", at);
  for (std::size_t at = 4096; at < original_["TRANS.DAT"].size(); at += sanitized() ? 41 : 13)
    targets.emplace_back("TRANS.DAT", at);
  for (const char* k : {"TRANS.K01", "TRANS.K02"}) {
    for (std::size_t at = 0; at < 128; at += fine) targets.emplace_back(k, at);
    for (std::size_t page = 4096; page < original_[k].size(); page += 4096) {
      for (std::size_t at = 0; at < 16 + 8 * 19; at += sanitized() ? 23 : 7) targets.emplace_back(k, page + at);
      targets.emplace_back(k, page + 4090);
    }
  }
  std::map<int, int> seen;
  for (auto& [file, at] : targets) {
    SCOPED_TRACE(file + " byte " + std::to_string(at));
    restore();
    auto b = original_[file];
    b[at] = static_cast<char>(b[at] ^ (0x01 << (at % 8)));
    write_bytes(file, b);
    int code = exercise();
    EXPECT_TRUE(code == 0 || code == 36 || code == 38 || code == 46 || code == 40 || code == -1) << code;
    ++seen[code];
    if (code == -1 && last_fatal_.what.find(".K0") != std::string::npos) {
      // A key file found damaged while read asks for its rebuild at the next start.
      close_all_files();
      EXPECT_EQ(TRANS.open(), 46);
      EXPECT_EQ(TRANS.build(), 0);
      TRANS.set(TRN_REFNDX);
      int records = 0;
      while (TRANS.next() == 0) ++records;
      EXPECT_EQ(records, TRANS.record_count());
      ++seen[-2];
    }
    if (HasFailure()) return;
  }
  // The damage was noticed, in more than one way.
  EXPECT_GT(seen[36], 0);
  EXPECT_GT(seen[38], 0);
  EXPECT_GT(seen[-1], 0);
  EXPECT_GT(seen[-2], 0);
}

TEST_F(DamageTest, CutFilesAreAnsweredWithACode) {
  for (const char* f : {"TRANS.DAT", "TRANS.K01", "TRANS.K02"}) {
    std::size_t size = original_[f].size();
    for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(100), std::size_t(4095), std::size_t(4096),
                            std::size_t(4097), size / 2, size - 1}) {
      SCOPED_TRACE(std::string(f) + " cut to " + std::to_string(len));
      restore();
      std::filesystem::resize_file(path(f), len);
      int code = exercise();
      if (std::string(f) == "TRANS.DAT")
        EXPECT_EQ(code, 36);
      else
        EXPECT_EQ(code, 38);
    }
  }
}

// A bit flipped in the log after a writer stopped without closing: in the last step,
// before its own commit record, it is the torn tail of a step whose sync never
// returned (one sync writes a step's pages and its commit record, in any order): the
// files open as before that step. In a step that a later step follows, it is damage
// in what was committed: the start stops with DAMAGED LOG FILE.
TEST_F(DamageTest, ADamagedLastStepIsATornTailAnEarlierOneStopsTheStart) {
  ASSERT_EQ(TRANS.open(), 0);
  ASSERT_NE(add_trn("MA", "D", "RA"), 0);
  auto used = [](std::vector<char> b) {  // the log's written part: zeros lie ahead of it
    std::size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    return (n + 7) / 8 * 8;
  };
  const std::size_t first_step_end = used(read_bytes(kWalName));
  ASSERT_NE(add_trn("MB", "D", "RB"), 0);
  std::map<std::string, std::vector<char>> left;  // as a writer killed now leaves them
  for (const char* n : {"TRANS.DAT", "TRANS.K01", "TRANS.K02", kWalName}) left[n] = read_bytes(n);
  ASSERT_GT(used(left[kWalName]), first_step_end + 64);
  auto has_ref = [](const char* ref) {
    TRN.REF = ref;
    return TRANS.get(TRN_REFNDX) == 0;
  };
  struct Case {
    std::size_t at;
    bool stops;
  };
  for (Case c : {Case{first_step_end + 40, false}, Case{32 + 40, true}}) {
    SCOPED_TRACE("log byte " + std::to_string(c.at));
    close_all_files();
    for (auto& [n, b] : left) write_bytes(n, b);
    auto log = left[kWalName];
    log[c.at] = static_cast<char>(log[c.at] ^ 0x10);
    write_bytes(kWalName, log);
    try {
      ASSERT_EQ(TRANS.open(), 0);
      EXPECT_FALSE(c.stops) << "the start went on over a damaged committed step";
      EXPECT_TRUE(has_ref("RA"));
      EXPECT_FALSE(has_ref("RB"));
    } catch (const FatalError& e) {
      EXPECT_TRUE(c.stops) << "a torn last step stopped the start";
      EXPECT_EQ(e.report.what, kWalName);
      EXPECT_EQ(e.report.code, kDamagedLog);
    }
  }
}

}  // namespace
}  // namespace talloway::testing
