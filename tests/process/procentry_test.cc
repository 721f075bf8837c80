// PROCENTRY on real files: what posting does to a schedule, the order entries are
// read in, entries kept for schedules that are gone, and the window it shows.
#include <unistd.h>

#include "files/data_file.h"
#include "process/procentry.h"
#include "process_fixture.h"
#include "screen/window.h"
#include "support/file_bytes.h"

namespace talloway::testing {
namespace {

class ProcentryTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    set_console(&console_);
    create_files();
  }
  PostingConsole console_;
};

// A damaged entry is shown in the program-stop box and stays; the others are posted.
TEST_F(ProcentryTest, ADamagedEntryIsShownAndTheOthersArePosted) {
  add_schedule({"A1", "001", 30, 0, 0, 0, 0});
  add_schedule({"A2", "001", 30, 0, 0, 0, 0});
  add_entry("A1", "001", chrono_day(1990, 3, 1), 1.0);
  add_entry("A2", "001", chrono_day(1990, 3, 2), 2.0);
  close_all_files();
  std::vector<char> b = file_bytes(path("TRANS.DAT"));
  b[DataFile::kHeaderSize + DataFile::slot_size_of(TRANS_DECL) + 1] ^= 0x01;  // entry 2 (A2)
  put_bytes(path("TRANS.DAT"), b);
  open_files();
  PROCENTRY();
  ASSERT_EQ(console_.screens.size(), 1u) << "one key asked for: the box's";
  EXPECT_NE(screen_text(console_.screens[0], 13, 1, 80).find("'DAMAGED RECORD'"), std::string::npos)
      << screen_text(console_.screens[0], 13, 1, 80);
  EXPECT_EQ(TRANS.record_count(), 1) << "the damaged entry stays";
  ASSERT_TRUE(read_schedule("A1", "001"));
  EXPECT_EQ(MNT.LAST, chrono_day(1990, 3, 1));
  ASSERT_TRUE(read_schedule("A2", "001"));
  EXPECT_EQ(MNT.LAST, 0);
}

TEST_F(ProcentryTest, NoEntriesLeavesEverythingAndAsksNothing) {
  add_schedule({"A1", "001", 30, chrono_day(1990, 1, 1), chrono_day(1990, 1, 31), 10.0, 20.0});
  PROCENTRY();
  EXPECT_EQ(TRANS.record_count(), 0);
  EXPECT_TRUE(console_.screens.empty()) << "a key was asked for";
  EXPECT_GT(console_.presents(), 0) << "the window was never shown";
  ASSERT_TRUE(read_schedule("A1", "001"));
  EXPECT_EQ(MNT.LAST, chrono_day(1990, 1, 1));
  EXPECT_EQ(MNT.NEXT, chrono_day(1990, 1, 31));
  EXPECT_EQ(MNT.COSTODAT, 20.0);
  // The window was taken away again: the screen is as it was before.
  EXPECT_EQ(screen_bytes(the_screen(), 12, 1, 80), std::string(80, ' '));
}

TEST_F(ProcentryTest, WorkedExampleOfFirstMarch1990) {
  add_schedule({"PUMP01", "010", 90, chrono_day(1989, 12, 1), chrono_day(1990, 3, 1), 40.0, 200.0});
  add_entry("PUMP01", "010", chrono_day(1990, 3, 1), 45.00, "R-1");
  PROCENTRY();
  ASSERT_TRUE(read_schedule("PUMP01", "010"));
  EXPECT_EQ(MNT.LAST, chrono_day(1990, 3, 1));
  EXPECT_EQ(MNT.NEXT, chrono_day(1990, 5, 30));
  EXPECT_EQ(MNT.LASCOST, 45.0);
  EXPECT_EQ(MNT.COSTODAT, 245.0);
  EXPECT_EQ(MNT.PERIOD, 7.5) << "PERIOD is never touched";
  EXPECT_EQ(MNT.NAME.trimmed(), "NAME PUMP01");
  EXPECT_EQ(MNT.DYINTERVL, 90);
  EXPECT_EQ(TRANS.record_count(), 0);
  EXPECT_TRUE(console_.screens.empty());
}

TEST_F(ProcentryTest, NextDateCountsFromTheEntryNotFromThePreviousNextDate) {
  // Due on 1 June, done three weeks late and, on another schedule, a month early.
  add_schedule({"LATE", "001", 30, chrono_day(1995, 5, 2), chrono_day(1995, 6, 1), 0, 0});
  add_schedule({"EARLY", "001", 30, chrono_day(1995, 5, 2), chrono_day(1995, 6, 1), 0, 0});
  add_entry("LATE", "001", chrono_day(1995, 6, 22), 1.0);
  add_entry("EARLY", "001", chrono_day(1995, 5, 1), 1.0);
  PROCENTRY();
  ASSERT_TRUE(read_schedule("LATE", "001"));
  EXPECT_EQ(MNT.NEXT, chrono_day(1995, 7, 22));
  ASSERT_TRUE(read_schedule("EARLY", "001"));
  EXPECT_EQ(MNT.LAST, chrono_day(1995, 5, 1));
  EXPECT_EQ(MNT.NEXT, chrono_day(1995, 5, 31));
}

TEST_F(ProcentryTest, TwoEntriesForOneScheduleTheOneReadLastWins) {
  add_schedule({"M", "002", 10, 0, 0, 0, 100.0});
  add_entry("M", "002", chrono_day(2001, 3, 10), 0.1, "FIRST");
  add_entry("M", "002", chrono_day(2001, 1, 5), 0.2, "SECOND");  // earlier date, read last
  PROCENTRY();
  ASSERT_TRUE(read_schedule("M", "002"));
  EXPECT_EQ(MNT.COSTODAT, (100.0 + 0.1) + 0.2) << "a plain double sum, in reading order";
  EXPECT_EQ(MNT.LAST, chrono_day(2001, 1, 5));
  EXPECT_EQ(MNT.NEXT, chrono_day(2001, 1, 15));
  EXPECT_EQ(MNT.LASCOST, 0.2);
  EXPECT_EQ(TRANS.record_count(), 0);
}

TEST_F(ProcentryTest, EqualKeysAreReadInRecordNumberOrderNotInTheOrderAdded) {
  add_schedule({"M", "002", 10, 0, 0, 0, 0});
  std::int32_t first = add_entry("M", "002", chrono_day(2001, 1, 1), 1, "GONE");
  add_entry("M", "002", chrono_day(2001, 1, 2), 2, "B");
  add_entry("M", "002", chrono_day(2001, 1, 3), 4, "C");
  // Deleting the first entry frees its record number for the next one added, which
  // then comes first among the equal keys although it was added last.
  ASSERT_EQ(TRANS.get(first), kNoError);
  ASSERT_EQ(TRANS.del(), kNoError);
  ASSERT_EQ(add_entry("M", "002", chrono_day(2001, 1, 4), 8, "D"), first);
  PROCENTRY();
  ASSERT_TRUE(read_schedule("M", "002"));
  EXPECT_EQ(MNT.COSTODAT, 14.0);
  EXPECT_EQ(MNT.LAST, chrono_day(2001, 1, 3)) << "C has the highest record number";
  EXPECT_EQ(MNT.LASCOST, 4.0);
}

TEST_F(ProcentryTest, KeysMatchWhateverTheCaseOfTheLetters) {
  add_schedule({"ABC", "X1", 5, 0, 0, 0, 0});
  add_entry("abc", "x1", chrono_day(2010, 10, 10), 3.0);
  PROCENTRY();
  ASSERT_TRUE(read_schedule("ABC", "X1"));
  EXPECT_EQ(MNT.LAST, chrono_day(2010, 10, 10));
  EXPECT_EQ(TRANS.record_count(), 0);
}

TEST_F(ProcentryTest, EntriesWithoutScheduleAreKeptAndCountedUntilAKey) {
  add_schedule({"A", "001", 7, 0, 0, 0, 0});
  add_schedule({"C", "001", 7, 0, 0, 0, 0});
  add_entry("A", "001", chrono_day(2020, 2, 1), 1.0, "POSTED-A");
  add_entry("B", "001", chrono_day(2020, 2, 1), 5.0, "ORPHAN-B");   // never had one
  add_entry("C", "001", chrono_day(2020, 2, 2), 2.0, "POSTED-C");
  add_entry("C", "009", chrono_day(2020, 2, 3), 9.0, "ORPHAN-C9");  // other description
  // A schedule deleted after its entry was keyed in.
  add_schedule({"D", "001", 7, 0, 0, 0, 0});
  add_entry("D", "001", chrono_day(2020, 2, 4), 3.0, "ORPHAN-D");
  ASSERT_TRUE(read_schedule("D", "001"));
  ASSERT_EQ(PLXAINT.del(), kNoError);

  console_.type('x');
  PROCENTRY();

  EXPECT_EQ(entries_left(), (std::vector<std::string>{"ORPHAN-B", "ORPHAN-C9", "ORPHAN-D"}));
  ASSERT_TRUE(read_schedule("A", "001"));
  EXPECT_EQ(MNT.COSTODAT, 1.0);
  ASSERT_TRUE(read_schedule("C", "001"));
  EXPECT_EQ(MNT.COSTODAT, 2.0);
  EXPECT_FALSE(read_schedule("D", "001")) << "processing never creates a schedule";

  // One key was asked for, with the notice in the window.
  ASSERT_EQ(console_.screens.size(), 1u);
  EXPECT_TRUE(console_.keys_left() == 0);
  const CellScreen& s = console_.screens[0];
  int top = 0, left = 0;
  for (int r = 1; r <= kScreenRows && !top; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (s.at(r, c).ch == 0xC9) { top = r; left = c; break; }  // the frame's corner
  ASSERT_GT(top, 0) << "no window on the screen";
  EXPECT_EQ(screen_bytes(s, top + 2, left + 10, 18), "PROCESSING ENTRIES");
  EXPECT_EQ(screen_bytes(s, top + 1, left + 1, 36),
            centre("3 ENTRIES KEPT: NO SCHEDULE", 36));
  EXPECT_EQ(screen_bytes(s, top + 3, left + 1, 36), centre("PRESS ANY KEY", 36));
  // A second run keeps them again and says so again.
  console_.screens.clear();
  PROCENTRY();
  EXPECT_EQ(entries_left().size(), 3u);
  EXPECT_EQ(console_.screens.size(), 1u);
}

TEST_F(ProcentryTest, WindowLayoutAndColours) {
  add_schedule({"A", "001", 7, 0, 0, 0, 0});
  add_entry("Z", "001", chrono_day(2020, 2, 1), 1.0, "ORPHAN");  // so that it waits
  PROCENTRY();
  ASSERT_EQ(console_.screens.size(), 1u);
  const CellScreen& s = console_.screens[0];
  int top = 0, left = 0;
  for (int r = 1; r <= kScreenRows && !top; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (s.at(r, c).ch == 0xC9) { top = r; left = c; break; }
  ASSERT_GT(top, 0);
  // Double frame 5 by 38 in 0x4f, the inside in 0xcf.
  EXPECT_EQ(s.at(top, left + 37).ch, 0xBB);
  EXPECT_EQ(s.at(top + 4, left).ch, 0xC8);
  EXPECT_EQ(s.at(top + 4, left + 37).ch, 0xBC);
  for (int r = top + 1; r <= top + 3; ++r) {
    EXPECT_EQ(s.at(r, left).ch, 0xBA);
    EXPECT_EQ(s.at(r, left + 37).ch, 0xBA);
    EXPECT_EQ(s.at(r, left).attr, 0x4f);
  }
  EXPECT_EQ(s.at(top, left + 1).ch, 0xCD);
  EXPECT_EQ(s.at(top, left + 1).attr, 0x4f);
  EXPECT_EQ(s.at(top + 2, left + 10).attr, 0xcf);
  EXPECT_EQ(s.at(top + 2, left + 2).attr, 0xcf);
  EXPECT_EQ(screen_bytes(s, top + 1, left + 1, 36), centre("1 ENTRY KEPT: NO SCHEDULE", 36));
}

}  // namespace
}  // namespace talloway::testing
