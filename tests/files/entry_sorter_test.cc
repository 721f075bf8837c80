// The external sort of the bulk key writes: whatever the number of runs it spills to
// its temporary file, the walk gives back exactly the entries added, in memcmp
// order, and again after a rewind. std::sort of the same entries is the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/entry_sorter.h"

namespace talloway::testing {
namespace {

std::vector<std::string> walk(EntrySorter& s) {
  std::vector<std::string> got;
  std::string e(s.width(), '\0');
  while (s.next(reinterpret_cast<std::uint8_t*>(e.data()))) got.push_back(e);
  return got;
}

TEST(EntrySorter, GivesEveryEntryBackInOrderFromMemoryOrFromManyRuns) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  // The order the entries come in: at random, already in order (nothing to sort),
  // or in order until the very last one, the smallest, after many runs were written.
  enum Order { Random, Sorted, LastOutOfOrder };
  struct Case {
    std::uint32_t width;
    std::size_t count;
    std::size_t budget;  // the floor (256 KiB): batches of about 4,600 entries of 12 bytes
    bool spills;
    Order order = Random;
  };
  for (Case c : {Case{12, 3000, 1 << 20, false}, Case{12, 100000, 0, true}, Case{6, 70000, 0, true},
                 Case{28, 0, 0, false}, Case{28, 1, 0, false}, Case{12, 3000, 1 << 20, false, Sorted},
                 Case{12, 100000, 0, true, Sorted}, Case{12, 100000, 0, true, LastOutOfOrder}}) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.count) + " entries, order " +
                 std::to_string(c.order));
    std::mt19937 rng(c.width * 7 + static_cast<unsigned>(c.count));
    EntrySorter s(c.width, c.budget, dir);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < c.count; ++i) {
      std::string e(c.width, '\0');
      // Few distinct leading bytes, so that equal prefixes and equal entries occur.
      for (std::uint32_t k = 0; k < c.width; ++k) e[k] = static_cast<char>(k < 9 ? rng() % 3 : rng());
      want.push_back(e);
    }
    if (c.order != Random) std::sort(want.begin(), want.end());
    if (c.order == LastOutOfOrder) std::rotate(want.begin(), want.begin() + 1, want.end());
    for (const std::string& e : want) s.add(reinterpret_cast<const std::uint8_t*>(e.data()));
    s.finish();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.count(), c.count);
    EXPECT_EQ(s.runs() > 1, c.spills) << s.runs() << " runs";
    EXPECT_TRUE(walk(s) == want);
    s.rewind();
    EXPECT_TRUE(walk(s) == want) << "after a rewind";
  }
}

}  // namespace
}  // namespace talloway::testing
