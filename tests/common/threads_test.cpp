// The thread runtime's contract: every chunk once, on any thread count and
// either claim; the fixed claim's slots; the first exception on the calling
// thread, the pool usable again after it; progress from the calling thread
// only, ending at (chunks, chunks); and the one meaning of `threads`.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/status.hpp"
#include "common/threads.hpp"
#include "tolvanex_models.h"

namespace rt = tolvanex::models;

namespace {

TEST(Threads, EveryChunkRunsOnceOnAnyThreadCountAndClaim) {
  for (int threads : {1, 2, 4, 9}) {
    for (rt::Claim claim : {rt::Claim::dynamic, rt::Claim::fixed}) {
      for (int64_t chunks : {0, 1, 3, 37}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
        rt::ThreadPool pool(threads);
        std::vector<int> slot_of(static_cast<size_t>(chunks), -1);
        pool.run(chunks, [&](int64_t c, int slot) {
          runs[static_cast<size_t>(c)].fetch_add(1);
          slot_of[static_cast<size_t>(c)] = slot;
          EXPECT_GE(slot, 0);
          EXPECT_LT(slot, pool.size());
        }, claim);
        for (int64_t c = 0; c < chunks; ++c) {
          EXPECT_EQ(runs[static_cast<size_t>(c)].load(), 1) << threads << " threads, chunk " << c;
          // The fixed claim deals chunk c to slot c mod size.
          if (claim == rt::Claim::fixed) {
            EXPECT_EQ(slot_of[static_cast<size_t>(c)], c % pool.size()) << threads << " threads";
          }
        }
      }
    }
  }
}

TEST(Threads, OnePassTakesChunksWithOrWithoutTheSlot) {
  std::atomic<int64_t> sum{0};
  rt::for_each_chunk(3, 10, [&](int64_t c) { sum += c; });
  EXPECT_EQ(sum.load(), 45);
  rt::for_each_chunk(3, 10, [&](int64_t c, int) { sum += c; }, rt::Claim::fixed);
  EXPECT_EQ(sum.load(), 90);
}

TEST(Threads, TheFirstExceptionReachesTheCallerAndThePoolRunsAgain) {
  for (int threads : {1, 4}) {
    rt::ThreadPool pool(threads);
    std::atomic<int> after{0};
    try {
      pool.run(1000, [&](int64_t c, int) {
        if (c == 5) throw std::runtime_error("chunk 5");
        if (c > 500) after.fetch_add(1);
      });
      ADD_FAILURE() << "no exception on " << threads << " threads";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "chunk 5");
    }
    // The failure stops the handing out (on one thread no later chunk
    // starts; on more, those already claimed may finish).
    if (threads == 1) {
      EXPECT_EQ(after.load(), 0);
    }
    std::atomic<int> runs{0};
    pool.run(20, [&](int64_t, int) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 20) << "the pool after a failure, " << threads << " threads";
  }
}

TEST(Threads, ProgressComesFromTheCallingThreadOnlyAndEndsAtTheTotal) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<double, double>> calls;
  rt::for_each_chunk(4, 50, [](int64_t) { std::this_thread::yield(); },
                     [&](double done, double total) {
                       EXPECT_EQ(std::this_thread::get_id(), caller);
                       calls.emplace_back(done, total);
                     });
  ASSERT_FALSE(calls.empty());
  for (size_t k = 1; k < calls.size(); ++k) EXPECT_LE(calls[k - 1].first, calls[k].first);
  EXPECT_EQ(calls.back(), std::make_pair(50.0, 50.0));
  // A report that throws (a cancellation) ends the pass with its exception.
  int started = 0;
  EXPECT_THROW(rt::for_each_chunk(1, 100, [&](int64_t) { ++started; },
                                  [](double done, double) {
                                    if (done >= 3) throw rt::Error(TVM_CANCELLED, "stop");
                                  }),
               rt::Error);
  EXPECT_EQ(started, 3);
}

TEST(Threads, OneMeaningOfThreads) {
  EXPECT_EQ(rt::resolve_threads(0), 1);
  EXPECT_EQ(rt::resolve_threads(1), 1);
  EXPECT_EQ(rt::resolve_threads(3), 3);
  EXPECT_EQ(rt::resolve_threads(-1), tvm_available_cores());
  try {
    rt::resolve_threads(-2);
    ADD_FAILURE() << "threads = -2 accepted";
  } catch (const rt::Error &e) {
    EXPECT_EQ(e.code(), TVM_BAD_ARGUMENT);
    EXPECT_NE(std::string(e.what()).find("threads"), std::string::npos);
  }
  EXPECT_EQ(rt::chunk_count(0, 8), 0);
  EXPECT_EQ(rt::chunk_count(17, 8), 3);
}

}  // namespace
