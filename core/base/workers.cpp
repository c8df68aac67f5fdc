#include "core/base/workers.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/heap.h"

namespace zov {

namespace {

thread_local bool in_worker = false;

class Pool {
 public:
  // Runs the job on the calling thread and n - 1 pool threads; false when
  // the pool is taken.
  bool Run(unsigned n, const std::function<void(unsigned)>& fn) {
    if (in_worker || pid_ != ::getpid()) return false;
    std::unique_lock take(taken_, std::try_to_lock);
    if (!take.owns_lock()) return false;
    {
      std::lock_guard lock(mu_);
      while (started_ < n - 1) {
        try {
          std::thread([this, index = started_ + 1] { Loop(index); }).detach();
        } catch (const std::exception&) {
          break;  // no more threads to be had: fewer do the work
        }
        ++started_;
      }
      n = std::min(n, started_ + 1);
      job_ = &fn;
      width_ = n;
      pending_ = n - 1;
      failure_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr mine;
    in_worker = true;  // a call from inside fn runs serially
    try {
      fn(0);
    } catch (...) {
      mine = std::current_exception();
    }
    in_worker = false;
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
    std::exception_ptr failure = mine ? mine : failure_;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return true;
  }

 private:
  void Loop(unsigned index) {
    in_worker = true;
    PrepareThreadHeap();
    uint64_t seen = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= width_) continue;
      const std::function<void(unsigned)>* fn = job_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        (*fn)(index);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      if (--pending_ == 0) done_.notify_one();
    }
  }

  const pid_t pid_ = ::getpid();
  std::mutex taken_;  // held by the thread whose job runs
  std::mutex mu_;
  std::condition_variable wake_, done_;
  unsigned started_ = 0;  // threads, numbered 1 to started_
  const std::function<void(unsigned)>* job_ = nullptr;
  unsigned width_ = 0;
  unsigned pending_ = 0;
  uint64_t generation_ = 0;
  std::exception_ptr failure_;
};

// Never destroyed: its threads are still waiting when the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

unsigned WorkerCount() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 16u);
}

void RunWorkers(unsigned n, const std::function<void(unsigned)>& fn) {
  n = std::clamp(n, 1u, 16u);
  if (n > 1 && ThePool().Run(n, fn)) return;
  for (unsigned k = 0; k < n; ++k) fn(k);
}

}  // namespace zov
