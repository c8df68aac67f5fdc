// Worker threads kept for the life of the process.
//
//   std::atomic<size_t> next{0};
//   RunWorkers(WorkerCount(), [&](unsigned) {
//     for (size_t i; (i = next.fetch_add(1)) < n;) Check(items[i]);
//   });
//
// A capture runs several parallel phases one after another; starting and
// joining threads for each costs a millisecond or two, and a new thread's
// memory comes from pages never touched before. The pool starts its
// threads at first use and keeps them, so each phase finds them ready and
// their heaps warm.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace zov {

// The processors this process may run on, 1 to 16.
unsigned WorkerCount();

// Calls fn(k) for every k in [0, n), fn(0) on the calling thread and the
// others on pool threads, and returns once all have returned; the first
// exception any of them threw is rethrown here. fn must not wait for a
// particular other k to start: when the pool is taken (a call from inside
// a worker, from another thread meanwhile, or after a fork) the calls run
// one after another on the calling thread.
void RunWorkers(unsigned n, const std::function<void(unsigned)>& fn);

// Runs f(i) for every i in [0, n), on the calling thread and up to
// WorkerCount() - 1 pool threads, one for every per_worker items at most.
template <typename F>
void ParallelFor(size_t n, size_t per_worker, F&& f) {
  std::atomic<size_t> next{0};
  unsigned workers = static_cast<unsigned>(std::min<size_t>(WorkerCount(), std::max<size_t>(n / per_worker, 1)));
  RunWorkers(workers, [&](unsigned) {
    for (size_t i; (i = next.fetch_add(1)) < n;) f(i);
  });
}

}  // namespace zov
