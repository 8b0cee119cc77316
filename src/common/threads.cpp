// The thread runtime of threads.hpp.
#include "common/threads.hpp"

#include "common/status.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {

int resolve_threads(int32_t threads) {
  if (threads < -1) throw Error(TVM_BAD_ARGUMENT, "threads must be -1, 0 or positive, not %d", threads);
  if (threads == -1) return tvm_available_cores();
  return threads > 1 ? threads : 1;
}

ThreadPool::ThreadPool(int threads) {
  const int wanted = threads < 1 ? 1 : threads;
  workers_.reserve(static_cast<size_t>(wanted - 1));
  // Slot 0 is the calling thread, so asking for 4 threads starts workers for slots 1 to 3.
  for (int s = 1; s < wanted; ++s) {
    try {
      workers_.emplace_back([this, s] { serve(s); });
    } catch (...) {
      break;  // fewer threads than asked: the ones running (and this one) do the work
    }
  }
  // Workers read size_ only after run() has raised generation_ under the mutex, so setting it once
  // they are started is in time.
  size_ = static_cast<int>(workers_.size()) + 1;
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::run(int64_t chunks, const Work &work, Claim claim, const Report *report) {
  if (chunks > 0) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      work_ = &work;
      report_ = report;
      claim_ = claim;
      chunks_ = chunks;
      next_.store(0);
      done_.store(0);
      stopping_.store(false);
      failure_ = nullptr;
      // Each worker checks out once per pass, even if it finds no chunk left; the wait below
      // relies on that count.
      busy_ = size_ - 1;
      ++generation_;
    }
    if (size_ > 1) wake_.notify_all();
    drain(0);
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return busy_ == 0; });
    work_ = nullptr;
    report_ = nullptr;
    // A failed pass leaves here, without the final report.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  if (report != nullptr) (*report)(static_cast<double>(chunks), static_cast<double>(chunks));
}

// Call only from a catch handler: it keeps the exception being handled, unless an earlier one is
// already held.
void ThreadPool::fail() noexcept {
  stopping_.store(true);
  std::lock_guard<std::mutex> hold(mutex_);
  if (!failure_) failure_ = std::current_exception();
}

void ThreadPool::drain(int slot) {
  try {
    for (int64_t k = 0;; ++k) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      // With fixed claims and size_ 4, slot 1 takes chunks 1, 5, 9 and so on.
      const int64_t c = claim_ == Claim::dynamic ? next_.fetch_add(1) : slot + k * size_;
      if (c >= chunks_) return;
      (*work_)(c, slot);
      if (report_ == nullptr) continue;  // no count to keep
      const int64_t done = done_.fetch_add(1) + 1;
      if (slot == 0) (*report_)(static_cast<double>(done), static_cast<double>(chunks_));
    }
  } catch (...) {
    fail();
  }
}

void ThreadPool::serve(int slot) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // Comparing with seen filters out spurious wake-ups and lets a worker that starts late still
      // join a pass already announced.
      wake_.wait(hold, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    drain(slot);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (--busy_ == 0) idle_.notify_one();
    }
  }
}

void ThreadPool::stop() noexcept {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex so that a worker cannot test the condition, miss the change and sleep
    // through the notification.
    quit_ = true;
  }
  wake_.notify_all();
  for (auto &t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

}  // namespace tolvanex::models
