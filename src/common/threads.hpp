// The companion's one thread runtime. Work is cut into chunks that depend
// only on the problem size, never on the thread count; each chunk writes its
// own outputs (or its own partial result, which the caller combines in chunk
// order), so which thread runs a chunk, and when, never changes a bit.
//
//   ThreadPool pool(run.threads());      // kept for an iterative fit
//   pool.run(chunks, work);              // work(chunk, slot)
//   for_each_chunk(run.threads(), chunks, work);           // one pass
//   for_each_chunk(run.threads(), chunks, work,
//                  [&](double done, double total) { run.progress("stage", done, total); });
//
// Chunks are claimed dynamically (the next free one, by whichever thread is
// free: uneven chunks balance) or statically (chunk c on slot c mod size:
// the same thread touches the same data pass after pass). The calling thread
// is slot 0 and works too; it alone calls `report(done, total)`, after each
// chunk it finishes and once at the end, so a progress callback never runs
// on another thread. The first exception thrown (by a chunk, or by report,
// e.g. a cancellation) stops the handing out of chunks and is rethrown on
// the calling thread once every thread is idle.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvanex::models {

// The meaning of `threads` everywhere (Run::threads() applies it to the
// context's control): 0 or 1 the calling thread, k > 1 exactly k, -1 every
// core this process may run on. Throws Error(TVM_BAD_ARGUMENT) below -1.
int resolve_threads(int32_t threads);

// Chunks of at most `per_chunk` items covering `items`: the partition a
// caller fixes once from the problem size.
inline int64_t chunk_count(int64_t items, int64_t per_chunk) noexcept {
  return items <= 0 ? 0 : (items + per_chunk - 1) / per_chunk;
}

enum class Claim { dynamic, fixed };

class ThreadPool {
 public:
  using Work = std::function<void(int64_t chunk, int slot)>;
  using Report = std::function<void(double done, double total)>;

  // Starts threads - 1 workers (threads < 1 counts as 1). Fewer may start
  // when the system refuses more; size() says how many slots there are.
  explicit ThreadPool(int threads);
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;
  ~ThreadPool();

  int size() const noexcept { return size_; }

  // Runs work(c, slot) for every chunk c in [0, chunks); slot in [0, size())
  // names the thread, so that work may use that thread's own scratch.
  // report, when given, is called on this thread only (see above).
  void run(int64_t chunks, const Work &work, Claim claim = Claim::dynamic,
           const Report *report = nullptr);

 private:
  void drain(int slot);
  void serve(int slot);
  void fail() noexcept;
  void stop() noexcept;

  int size_ = 1;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  // The pass under way.
  const Work *work_ = nullptr;
  const Report *report_ = nullptr;
  Claim claim_ = Claim::dynamic;
  int64_t chunks_ = 0;
  std::atomic<int64_t> next_{0}, done_{0};
  std::atomic<bool> stopping_{false};
  std::exception_ptr failure_;
  int busy_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

namespace detail {
// work(c, slot) or work(c).
template <class F>
ThreadPool::Work as_work(F &work) {
  if constexpr (std::is_invocable_v<F &, int64_t, int>)
    return [&work](int64_t c, int slot) { work(c, slot); };
  else
    return [&work](int64_t c, int) { work(c); };
}
}  // namespace detail

// One parallel pass on up to `threads` threads (never more than chunks),
// started and joined here.
template <class F>
void for_each_chunk(int threads, int64_t chunks, F &&work, Claim claim = Claim::dynamic) {
  if (chunks <= 0) return;
  ThreadPool pool(static_cast<int>(std::min<int64_t>(threads < 1 ? 1 : threads, chunks)));
  pool.run(chunks, detail::as_work(work), claim);
}

// The same with progress: report(done, total) from the calling thread.
template <class F, class R>
void for_each_chunk(int threads, int64_t chunks, F &&work, R &&report, Claim claim = Claim::dynamic) {
  ThreadPool pool(static_cast<int>(std::min<int64_t>(threads < 1 ? 1 : threads, chunks < 1 ? 1 : chunks)));
  const ThreadPool::Report sink = [&report](double done, double total) { report(done, total); };
  pool.run(chunks, detail::as_work(work), claim, &sink);
}

}  // namespace tolvanex::models
