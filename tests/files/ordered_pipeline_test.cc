// The ordered pipeline: outputs in the order the batches were gathered whatever the
// workers' timing, the same bytes with and without workers, the first write failure
// stopping the writes and reaching the producer, bounded batches, and a pipeline
// dropped half way.
#include "base/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace talloway {
namespace {

// Items are decimal numbers, one per line; a batch's output is each number squared,
// with a jittered delay so that the workers finish out of order.
void square_lines(std::string_view in, std::string& out) {
  std::size_t at = 0;
  long first = -1;
  while (at < in.size()) {
    std::size_t nl = in.find('\n', at);
    const long v = std::stol(std::string(in.substr(at, nl - at)));
    if (first < 0) first = v;
    out += std::to_string(v * v);
    out += '\n';
    at = nl + 1;
  }
  if (first % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::string run(int workers, std::size_t batch_bytes, long items) {
  std::string got;
  OrderedPipeline p(square_lines, [&](std::string_view b) {
    got.append(b);
    return 0;
  }, {workers, batch_bytes});
  for (long i = 0; i < items; ++i) {
    p.input().append(std::to_string(i));
    p.input().append(std::string_view("\n", 1));
    p.end_item();
  }
  EXPECT_EQ(p.finish(), 0);
  return got;
}

TEST(OrderedPipelineTest, OutputsFollowTheOrderOfTheItemsWithAndWithoutWorkers) {
  // An item a batch (many hand-overs), a few items a batch, and many.
  for (int workers : {0, 1, 3, 7})
    for (std::size_t batch : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
      const long items = batch == 1 ? 2000 : 20000;
      std::string want;
      for (long i = 0; i < items; ++i) want += std::to_string(i * i) + "\n";
      EXPECT_EQ(run(workers, batch, items), want) << workers << " workers, batches of " << batch;
    }
  // Around the start of the workers: none handed on, the first kept back, the second.
  for (long items : {0L, 1L, 2L, 3L}) {
    std::string want;
    for (long i = 0; i < items; ++i) want += std::to_string(i * i) + "\n";
    EXPECT_EQ(run(3, 1, items), want) << items << " items";
  }
}

// A producer slower than its workers: they fall asleep between batches, and each batch
// must still reach one, the last too (a worker woken too seldom leaves finish() waiting
// for ever: a watchdog ends the test then). Runs of either parity and pairs of batches in
// quick succession, so that the last batch comes both alone and right after another.
TEST(OrderedPipelineTest, ASlowProducersBatchesAllReachWorkersThatFellAsleep) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
      std::fprintf(stderr, "the pipeline did not finish in 60 s: a batch waits for a worker no one woke\n");
      std::abort();
    }
  });
  for (int workers : {1, 3, 6})
    for (long items : {19L, 20L}) {
      std::string got, want;
      OrderedPipeline p(square_lines, [&](std::string_view b) {
        got.append(b);
        return 0;
      }, {workers, 1});
      for (long i = 0; i < items; ++i) {
        if (i % 3 != 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        p.input().append(std::to_string(i));
        p.input().append(std::string_view("\n", 1));
        p.end_item();
        want += std::to_string(i * i) + "\n";
      }
      EXPECT_EQ(p.finish(), 0);
      EXPECT_EQ(got, want) << workers << " workers, " << items << " items";
    }
  done = true;
  watchdog.join();
}

TEST(OrderedPipelineTest, ARunOfOneBatchIsFormattedOnTheCallingThread) {
  // Which thread formatted each batch, in the order written.
  for (int batches : {1, 2, 50}) {
    OrderedPipeline* self = nullptr;
    std::string threads;
    OrderedPipeline p([&](std::string_view, std::string& out) { out = std::to_string(self->format_thread()); },
                      [&](std::string_view b) {
                        threads += b;
                        threads += ' ';
                        return 0;
                      },
                      {3, 1});
    self = &p;
    for (int i = 0; i < batches; ++i) {
      p.input().append(std::string_view("a", 1));
      p.end_item();
    }
    EXPECT_EQ(p.finish(), 0);
    if (batches == 1) {
      EXPECT_EQ(threads, "3 ");  // the calling thread's number
    } else {
      EXPECT_EQ(std::count(threads.begin(), threads.end(), ' '), batches);
      EXPECT_EQ(threads.find('3'), std::string::npos) << threads << ": the workers format every batch";
    }
  }
}

TEST(OrderedPipelineTest, TheFirstFailedWriteStopsTheWritesAndReachesTheProducer) {
  for (int workers : {0, 2}) {
    std::string got;
    int writes = 0;
    OrderedPipeline p([](std::string_view in, std::string& out) { out.assign(in); },
                      [&](std::string_view b) {
                        if (++writes == 3) return ENOSPC;
                        if (writes > 3) return EIO;  // never asked: nothing after a failure
                        got.append(b);
                        return 0;
                      },
                      {workers, 10});
    long gathered = 0;
    for (; gathered < 100000 && p.error() == 0; ++gathered) {
      p.input().append("0123456789");
      p.end_item();
    }
    EXPECT_EQ(p.finish(), ENOSPC) << workers;
    EXPECT_EQ(writes, 3) << workers;
    EXPECT_EQ(got, "01234567890123456789") << workers;
    EXPECT_LT(gathered, 100000) << "the producer saw the failure";
  }
}

TEST(OrderedPipelineTest, BatchesInFlightAreBoundedAndADroppedPipelineEndsAtOnce) {
  for (int per_worker : {1, 4}) {
    std::atomic<int> formatting{0}, most{0}, handed_on{0};
    std::atomic<bool> release{false};
    {
      OrderedPipeline p(
          [&](std::string_view in, std::string& out) {
            const int now = ++formatting;
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
            }
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out.assign(in);
            --formatting;
          },
          [](std::string_view) { return 0; }, {2, 1, per_worker});
      std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
          p.input().append(std::string_view("x", 1));
          p.end_item();  // every item fills a batch
          ++handed_on;
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Nothing is formatted yet: the producer has handed on all but one of the
      // batches that may be in flight, and waits for a slot for the one it gathers.
      EXPECT_EQ(handed_on.load(), per_worker * 2 + 2 - 1) << per_worker << " a worker";
      release = true;
      producer.join();
      // Not finished: the destructor drops what is left and joins its threads.
    }
    EXPECT_EQ(most.load(), 2) << "the two workers format side by side, no more";
  }
}

TEST(OrderedPipelineTest, EachFormatCallKnowsItsThread) {
  std::atomic<int> bad{0};
  OrderedPipeline* self = nullptr;
  OrderedPipeline p([&](std::string_view, std::string& out) {
    const int t = self->format_thread();
    if (t < 0 || t >= self->workers()) ++bad;
    out = "x";
  }, [](std::string_view) { return 0; }, {3, 1});
  self = &p;
  for (int i = 0; i < 1000; ++i) {
    p.input().append(std::string_view("a", 1));
    p.end_item();
  }
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(bad.load(), 0);
  OrderedPipeline inline_p([](std::string_view, std::string&) {}, [](std::string_view) { return 0; }, {0, 1});
  EXPECT_EQ(inline_p.format_thread(), 0);
}

}  // namespace
}  // namespace talloway
