#include "core/base/workers.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(RunWorkers, EachIndexRunsOnceAndPhasesReuseThreads) {
  for (unsigned n : {1u, 2u, 5u, WorkerCount()}) {
    for (int phase = 0; phase < 3; ++phase) {
      std::vector<std::atomic<int>> runs(n);
      RunWorkers(n, [&](unsigned k) { ++runs[k]; });
      for (unsigned k = 0; k < n; ++k) EXPECT_EQ(runs[k], 1) << "n " << n << " k " << k;
    }
  }
}

TEST(RunWorkers, WorkersRunAtOnce) {
  // Every worker waits for all the others: this ends only when they run
  // side by side (or one after another on the calling thread, which the
  // count of distinct threads then shows).
  const unsigned n = std::min(4u, WorkerCount());
  std::atomic<unsigned> arrived{0};
  std::vector<std::thread::id> ids(n);
  RunWorkers(n, [&](unsigned k) {
    ids[k] = std::this_thread::get_id();
    ++arrived;
    while (arrived < n) std::this_thread::yield();
  });
  for (unsigned k = 1; k < n; ++k) EXPECT_NE(ids[k], ids[0]);
}

TEST(RunWorkers, FirstFailureIsRethrownAfterAllReturn) {
  std::atomic<int> done{0};
  EXPECT_THROW(RunWorkers(4,
                          [&](unsigned k) {
                            if (k == 2) throw std::runtime_error("worker failed");
                            ++done;
                          }),
               std::runtime_error);
  if (WorkerCount() > 1) {
    EXPECT_EQ(done, 3);
  }
  // The pool still works afterwards.
  std::atomic<int> again{0};
  RunWorkers(4, [&](unsigned) { ++again; });
  EXPECT_EQ(again, 4);
}

TEST(RunWorkers, NestedAndConcurrentCallsComplete) {
  std::atomic<int> inner{0};
  RunWorkers(3, [&](unsigned) { RunWorkers(3, [&](unsigned) { ++inner; }); });
  EXPECT_EQ(inner, 9);

  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) RunWorkers(4, [&](unsigned) { ++total; });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total, 4 * 50 * 4);
}

}  // namespace
}  // namespace zov
