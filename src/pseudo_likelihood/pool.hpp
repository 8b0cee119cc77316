// A small pool of threads kept for the length of one fit: the fit runs some
// thirty parallel passes per L-BFGS iteration (one objective and gradient,
// the vector operations of the two-loop recursion), and starting threads for
// each of them would cost more than the short passes themselves.
//
// run(count, work) calls work(item, slot) for every item in [0, count),
// items handed out in turn to whichever thread is free; slot (in
// [0, size())) names the thread, so that work can use that thread's own
// scratch. Which thread runs an item never changes a result: every item
// writes only its own outputs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvanex::models::plm {

class Pool {
 public:
  explicit Pool(int threads) : size_(threads < 1 ? 1 : threads) {
    workers_.reserve(static_cast<size_t>(size_ - 1));
    try {
      for (int s = 1; s < size_; ++s) workers_.emplace_back([this, s] { serve(s); });
    } catch (...) {
      stop();
      throw;
    }
  }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  ~Pool() { stop(); }

  int size() const noexcept { return size_; }

  // Runs every item; the first exception an item throws stops the handing
  // out of further items and is rethrown here once every thread is idle.
  void run(int64_t count, const std::function<void(int64_t, int)> &work) {
    if (count <= 0) return;
    if (size_ == 1 || count == 1) {
      for (int64_t c = 0; c < count; ++c) work(c, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      work_ = &work;
      count_ = count;
      next_.store(0);
      failure_ = nullptr;
      busy_ = size_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    drain(0);
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return busy_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void drain(int slot) {
    try {
      for (;;) {
        const int64_t c = next_.fetch_add(1);
        if (c >= count_) return;
        (*work_)(c, slot);
      }
    } catch (...) {
      next_.store(count_);
      std::lock_guard<std::mutex> hold(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void serve(int slot) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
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

  void stop() noexcept {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto &t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
  }

  int size_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  const std::function<void(int64_t, int)> *work_ = nullptr;
  int64_t count_ = 0;
  std::atomic<int64_t> next_{0};
  std::exception_ptr failure_;
  int busy_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

}  // namespace tolvanex::models::plm
