// Checked records: the CRC-32C itself, slots that fail their check answered with 81
// (never garbage, never the end of the program), data files of the first format read
// as they are and upgraded by a writer (also with the power cut in the middle), and
// the never-written tail of a data file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "base/bytes.h"
#include "base/crc32c.h"
#include "base/fault_env.h"
#include "files/data_file.h"
#include "files_fixture.h"

namespace talloway::testing {
namespace {

TEST(Crc32c, KnownValuesAndBothImplementationsAgree) {
  EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
  const std::vector<std::uint8_t> zeros(32, 0), ones(32, 0xff);
  EXPECT_EQ(crc32c(zeros.data(), 32), 0x8A9136AAu);  // RFC 3720, B.4
  EXPECT_EQ(crc32c(ones.data(), 32), 0x62A8AB43u);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> buf(300);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  for (std::size_t at = 0; at < 9; ++at)
    for (std::size_t n = 0; n + at <= buf.size(); n += 7) {
      std::uint32_t whole = crc32c(buf.data() + at, n);
      ASSERT_EQ(whole, crc32c_extend_portable(0, buf.data() + at, n)) << at << " " << n;
      ASSERT_EQ(whole, crc32c_extend(crc32c(buf.data() + at, n / 3), buf.data() + at + n / 3, n - n / 3));
    }
}

// The records a damaged-record handler was told of.
std::vector<std::pair<std::string, std::int32_t>> g_told;
void tell(const std::string& file, std::int32_t record) { g_told.emplace_back(file, record); }

const std::uint32_t kSlot = DataFile::slot_size_of(LOCATES_DECL);
std::size_t slot_at(std::uint32_t n) { return DataFile::kHeaderSize + std::size_t(n - 1) * kSlot; }

// The same file in the first format: version 1, slots without their check.
std::vector<char> as_format_1(const std::vector<char>& v2) {
  const std::uint32_t w = LOCATES_DECL.record_width;
  std::vector<char> v1(v2.begin(), v2.begin() + DataFile::kHeaderSize);
  auto* h = reinterpret_cast<std::uint8_t*>(v1.data());
  bytes::put_u32(h + 16, 1);
  bytes::put_u32(h + 24, w + 1);
  bytes::put_u64(h + 32, bytes::checksum(h + 256, bytes::get_u32(h + 28), w + 1));
  bytes::put_u32(h + 40, 0);
  for (std::size_t at = DataFile::kHeaderSize; at + kSlot <= v2.size(); at += kSlot)
    v1.insert(v1.end(), v2.begin() + static_cast<long>(at), v2.begin() + static_cast<long>(at + w + 1));
  return v1;
}

// The open flag set in both state copies (a file left open by an earlier version).
void set_open_flag(std::vector<char>& b) {
  for (std::size_t at : {64u, 128u}) {
    auto* s = reinterpret_cast<std::uint8_t*>(&b[at]);
    if (bytes::get_u64(s + 56) != bytes::checksum(s, 56)) continue;
    bytes::put_u32(s + 20, 1);
    bytes::put_u64(s + 56, bytes::checksum(s, 56));
  }
}

class CheckedRecordsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    install_throwing_fatal_handler();
    previous_ = set_damaged_record_handler(tell);
    g_told.clear();
    ASSERT_EQ(LOCATES.create(), 0);
    for (const char* n : {"L1", "L2", "L3", "L4", "L5"}) ASSERT_NE(add_loc(n), 0);
    ASSERT_EQ(LOCATES.get(4), 0);
    ASSERT_EQ(LOCATES.del(), 0);
    close_all_files();
    for (const char* n : {"LOCATES.DAT", "LOCATES.K01"}) original_[n] = read_bytes(n);
  }
  void TearDown() override {
    close_all_files();
    set_damaged_record_handler(previous_);
    FilesTest::TearDown();
  }
  void restore() {
    close_all_files();
    for (auto& [n, b] : original_) write_bytes(n, b);
  }
  // The records by key (locate names), 81 for each damaged one met on the way.
  std::vector<std::string> scan() {
    std::vector<std::string> got;
    LOCATES.set(LOC_LOCNDX);
    for (int guard = 0; guard < 20; ++guard) {
      int code = LOCATES.next();
      if (code == kRecordNotAvailable) break;
      got.push_back(code == 0 ? LOC.LOCATE.trimmed() : std::to_string(code));
    }
    return got;
  }
  std::map<std::string, std::vector<char>> original_;
  DamagedRecordHandler previous_ = nullptr;
};

TEST_F(CheckedRecordsTest, ADamagedSlotIsCode81ThroughEveryReadAndTheOthersStayReadable) {
  struct Case {
    const char* what;
    std::function<void(std::vector<char>&)> damage;
  };
  const Case cases[] = {
      {"a bit of the status byte", [](std::vector<char>& b) { b[slot_at(2)] ^= 0x04; }},
      {"a bit of the record", [](std::vector<char>& b) { b[slot_at(2) + 1] ^= 0x01; }},
      {"a bit of the last record byte", [](std::vector<char>& b) { b[slot_at(2) + kSlot - 5] ^= 0x80; }},
      {"a bit of the checksum", [](std::vector<char>& b) { b[slot_at(2) + kSlot - 1] ^= 0x10; }},
      {"slot 3 copied over slot 2", [](std::vector<char>& b) {
         std::memcpy(&b[slot_at(2)], &b[slot_at(3)], kSlot);
       }},
      {"zeros", [](std::vector<char>& b) { std::memset(&b[slot_at(2)], 0, kSlot); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    std::vector<char> b = original_["LOCATES.DAT"];
    c.damage(b);
    write_bytes("LOCATES.DAT", b);
    g_told.clear();
    ASSERT_EQ(LOCATES.open(), 0);
    EXPECT_EQ(LOCATES.get(2), kDamagedRecord);
    EXPECT_EQ(error_text(), "DAMAGED RECORD");
    EXPECT_EQ(LOCATES.pointer(), 0);
    EXPECT_EQ(LOCATES.put(), kRecordNotAvailable);  // no current record to write over
    EXPECT_EQ(scan(), (std::vector<std::string>{"L1", "81", "L3", "L5"}));
    LOC.LOCATE = "L2";
    EXPECT_EQ(LOCATES.get(LOC_LOCNDX), kDamagedRecord);
    EXPECT_EQ(LOCATES.get(3), 0);
    EXPECT_EQ(LOC.LOCATE.trimmed(), "L3");
    EXPECT_EQ(g_told, (std::vector<std::pair<std::string, std::int32_t>>(3, {"LOCATES.DAT", 2})));
    close_all_files();
    EXPECT_EQ(read_bytes("LOCATES.DAT"), b) << "reading changed the file";
  }
}

TEST_F(CheckedRecordsTest, ADamagedDeletedSlotIsRefusedByTheAddThatWouldTakeIt) {
  std::vector<char> b = original_["LOCATES.DAT"];
  b[slot_at(4) + 2] ^= 0x01;  // the deleted slot's link
  write_bytes("LOCATES.DAT", b);
  ASSERT_EQ(LOCATES.open(), 0);
  EXPECT_EQ(add_loc("NEW"), 0);
  EXPECT_EQ(error_code(), kDamagedRecord);
  EXPECT_EQ(g_told, (std::vector<std::pair<std::string, std::int32_t>>{{"LOCATES.DAT", 4}}));
  LOC.LOCATE = "NEW";
  EXPECT_EQ(LOCATES.get(LOC_LOCNDX), kRecordNotFound) << "the refused ADD left a key behind";
  EXPECT_EQ(LOCATES.record_count(), 4);
}

TEST_F(CheckedRecordsTest, AFirstFormatFileIsReadAsItIsAndUpgradedByTheFirstWriter) {
  const std::vector<char> v1 = as_format_1(original_["LOCATES.DAT"]);
  ASSERT_EQ(v1.size(), DataFile::kHeaderSize + 5u * (LOCATES_DECL.record_width + 1));
  write_bytes("LOCATES.DAT", v1);
  // A reader reads it as it is, damage found only by the status byte, and changes nothing.
  set_read_only_files(true);
  EXPECT_EQ(LOCATES.open(), kFileOpenedReadOnly);
  EXPECT_EQ(scan(), (std::vector<std::string>{"L1", "L2", "L3", "L5"}));
  EXPECT_EQ(LOCATES.get(4), kRecordNotFound);
  close_all_files();
  set_read_only_files(false);
  EXPECT_EQ(read_bytes("LOCATES.DAT"), v1);

  // The writer's open rewrites it in the second format, the key files kept (no rebuild).
  ASSERT_EQ(LOCATES.open(), 0);
  EXPECT_EQ(scan(), (std::vector<std::string>{"L1", "L2", "L3", "L5"}));
  close_all_files();
  std::vector<char> now = read_bytes("LOCATES.DAT");
  const std::vector<char>& want = original_["LOCATES.DAT"];
  ASSERT_EQ(now.size(), want.size());
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + 64, want.begin())) << "the fixed header";
  EXPECT_TRUE(std::equal(now.begin() + 256, now.end(), want.begin() + 256)) << "declaration and slots";
  ASSERT_EQ(LOCATES.open(), 0);
  EXPECT_EQ(add_loc("L6"), 4);  // the deleted chain came along
  EXPECT_TRUE(g_told.empty());
}

TEST_F(CheckedRecordsTest, APowerCutDuringTheUpgradeLeavesOneFormatOrTheOther) {
  // Enough records for the upgrade to spill pages to the log ahead of its commit.
  restore();
  ASSERT_EQ(LOCATES.open(), 0);
  begin_step();
  for (int i = 0; i < 1500; ++i) ASSERT_NE(add_loc("M" + std::to_string(i)), 0);
  ASSERT_EQ(commit_step(), 0);
  close_all_files();
  std::vector<std::string> expected;
  {
    ASSERT_EQ(LOCATES.open(), 0);
    expected = scan();
    close_all_files();
  }
  const std::vector<char> v1 = as_format_1(read_bytes("LOCATES.DAT"));
  const std::vector<char> keys = read_bytes("LOCATES.K01");
  // One run of the upgrade in a child; cut 0 counts the changes and syncs it makes.
  auto run = [&](long cut, std::uint32_t seed, bool zero_tails) -> long {
    close_all_files();
    std::filesystem::remove(path("TALLOWAY.WAL"));
    write_bytes("LOCATES.DAT", v1);
    write_bytes("LOCATES.K01", keys);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      set_fatal_handler([](const FatalReport&) { _exit(3); });
      FaultEnv faults;
      ScopedEnv scoped(faults);
      faults.set_scope(dir_.string());
      faults.skip_real_syncs(true);
      faults.set_sizes({.step_pages = 2});
      if (cut > 0) faults.power_cut_after(cut, seed, zero_tails);
      if (LOCATES.open() != 0) _exit(2);
      close_all_files();
      long total = faults.changes() + faults.syncs();
      if (::write(fds[1], &total, sizeof total) != sizeof total) _exit(5);
      _exit(0);
    }
    ::close(fds[1]);
    long total = 0;
    if (::read(fds[0], &total, sizeof total) != sizeof total) total = 0;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
    return total;
  };
  const long points = run(0, 0, false);
  ASSERT_GT(points, 8);
  int stayed_v1 = 0;
  for (long cut = 1; cut <= points; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    run(cut, static_cast<std::uint32_t>(cut), cut % 2 == 0);
    std::vector<char> raw = read_bytes("LOCATES.DAT");
    ASSERT_GE(raw.size(), 20u);
    // Before the log is read again the file is either as it was or on its way to the
    // new format through the log; opened, it reads whole either way.
    if (bytes::get_u32(reinterpret_cast<const std::uint8_t*>(&raw[16])) == 1 && raw == v1) ++stayed_v1;
    ASSERT_EQ(LOCATES.open(), 0) << "no rebuild after a power cut";
    EXPECT_EQ(scan(), expected);
    close_all_files();
    raw = read_bytes("LOCATES.DAT");
    EXPECT_EQ(bytes::get_u32(reinterpret_cast<const std::uint8_t*>(&raw[16])), 2u);
    EXPECT_TRUE(g_told.empty());
  }
  std::printf("%ld cut points, %d left the file of the first format untouched\n", points, stayed_v1);
}

TEST_F(CheckedRecordsTest, ANeverWrittenTailIsDroppedSilently) {
  const std::vector<char> zeros(kSlot * 3 + 7, 0);
  auto with_tail = [&](std::vector<char> b) {
    b.insert(b.end(), zeros.begin(), zeros.end());
    return b;
  };
  struct Case {
    const char* what;
    std::vector<char> bytes;
    int open_code;  // 46: left open, the keys are rebuilt as at every such start
  };
  std::vector<char> left_open = original_["LOCATES.DAT"];
  set_open_flag(left_open);
  std::vector<char> left_open_v1 = as_format_1(original_["LOCATES.DAT"]);
  set_open_flag(left_open_v1);
  // A torn last slot (its first half written) before the zeros.
  std::vector<char> torn = with_tail(left_open);
  torn.insert(torn.begin() + static_cast<long>(slot_at(6)), original_["LOCATES.DAT"].begin() + static_cast<long>(slot_at(1)),
              original_["LOCATES.DAT"].begin() + static_cast<long>(slot_at(1) + kSlot / 2));
  const Case cases[] = {
      {"zeros past the committed slots", with_tail(original_["LOCATES.DAT"]), 0},
      {"left open, zeros at the end", with_tail(left_open), kKeyFileMustBeRebuilt},
      {"left open, a torn slot and zeros", torn, kKeyFileMustBeRebuilt},
      {"left open by the first format, zeros at the end", with_tail(left_open_v1), kKeyFileMustBeRebuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    write_bytes("LOCATES.DAT", c.bytes);
    g_told.clear();
    ASSERT_EQ(LOCATES.open(), c.open_code);
    if (c.open_code != 0) {
      ASSERT_EQ(LOCATES.build(), 0);
    }
    EXPECT_EQ(LOCATES.record_count(), 4);
    EXPECT_EQ(scan(), (std::vector<std::string>{"L1", "L2", "L3", "L5"}));
    EXPECT_EQ(LOCATES.get(6), kRecordNotFound);
    EXPECT_EQ(add_loc("L6"), 4);
    EXPECT_EQ(add_loc("L7"), 6);
    EXPECT_EQ(LOCATES.get(7), kRecordNotFound);
    EXPECT_TRUE(g_told.empty()) << "the tail was taken for damage";
    close_all_files();
    ASSERT_EQ(LOCATES.open(), 0);
    EXPECT_EQ(LOCATES.record_count(), 6);
  }
}

}  // namespace
}  // namespace talloway::testing
