// Fixed chunks of independent work run on a few threads. Each chunk writes
// its own part of the output and nothing else, so which thread runs which
// chunk, and in which order, never changes a bit of the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "common/status.hpp"
#include "common/size_format.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {

// The threads a `threads` argument asks for: 0 or 1 the calling thread,
// -1 every core this process may run on, k > 1 exactly k.
inline int thread_count(int32_t threads) {
  if (threads == -1) return tvm_available_cores();
  if (threads < -1) throw Error(TVM_BAD_ARGUMENT, "threads must be -1, 0 or positive, not %d", threads);
  return threads <= 1 ? 1 : threads;
}

// Progress reports and cancellation, from the calling thread only.
struct Progress {
  tvm_progress callback = nullptr;
  void *user = nullptr;
  const char *stage = "";
  // False when the caller asked to stop.
  bool report(double done, double total) const {
    return callback == nullptr || callback(stage, done, total, user) == 0;
  }
};

// Runs work(c) for every chunk c in [0, chunks) on `threads` threads (the
// calling thread is one of them and alone reports progress). The first
// exception a chunk throws stops the others and is rethrown here.
template <class Work>
void run_chunks(int64_t chunks, int threads, const Progress &progress, Work &&work) {
  std::atomic<int64_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  const int extra = static_cast<int>(std::min<int64_t>(threads, chunks > 0 ? chunks : 1)) - 1;
  std::vector<std::exception_ptr> failures(static_cast<size_t>(extra) + 1);
  auto loop = [&](int slot, bool caller) {
    try {
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        const int64_t c = next.fetch_add(1);
        if (c >= chunks) return;
        work(c);
        const int64_t d = done.fetch_add(1) + 1;
        if (caller && !progress.report(static_cast<double>(d), static_cast<double>(chunks))) {
          stop = true;
          throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", progress.stage);
        }
      }
    } catch (...) {
      failures[static_cast<size_t>(slot)] = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(extra));
  try {
    for (int t = 0; t < extra; ++t) pool.emplace_back(loop, t + 1, false);
  } catch (...) {
    stop = true;
    for (auto &th : pool) th.join();
    throw;
  }
  loop(0, true);
  for (auto &th : pool) th.join();
  for (auto &f : failures)
    if (f) std::rethrow_exception(f);
  if (!progress.report(static_cast<double>(chunks), static_cast<double>(chunks)))
    throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", progress.stage);
}

// Checks common to every alignment argument.
inline void check_alignment(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t ncodes) {
  if (nrow < 1) throw Error(TVM_BAD_ARGUMENT, "the alignment needs at least one sequence (nrow = %lld)", static_cast<long long>(nrow));
  if (ncol < 1) throw Error(TVM_BAD_ARGUMENT, "the alignment needs at least one column (ncol = %lld)", static_cast<long long>(ncol));
  if (codes == nullptr) throw Error(TVM_BAD_ARGUMENT, "codes is NULL");
  const int64_t total = nrow * ncol;
  for (int64_t k = 0; k < total; ++k)
    if (codes[k] < 0 || codes[k] >= ncodes)
      throw Error(TVM_BAD_ARGUMENT, "code %d in row %lld, column %lld is outside [0, %d)", codes[k],
                  static_cast<long long>(k % nrow), static_cast<long long>(k / nrow), ncodes);
}

inline void check_limit(double bytes, int64_t memory_limit, const char *what) {
  if (memory_limit > 0 && bytes > static_cast<double>(memory_limit))
    throw Error(TVM_TOO_LARGE, "%s needs about %s, over the limit of %s", what,
                format_size(bytes).c_str(), format_size(static_cast<double>(memory_limit)).c_str());
}

}  // namespace tolvanex::models
