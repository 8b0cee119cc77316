// Fixed-chunk parallel loops: the work is cut into chunks that depend only on
// the problem size, never on the thread count, so each chunk computes the
// same bits whichever thread runs it, and callers combine the chunks'
// results in chunk order.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tolvanex_models.h"

namespace tolvanex::models::sparse {

// Resolves the API's `threads` convention (0/1 calling thread, k > 1, -1 all
// cores this process may run on) to a count >= 1.
inline int resolve_threads(int32_t threads) {
  if (threads == -1) return tvm_available_cores();
  return threads > 1 ? threads : 1;
}

// Runs body(chunk) for chunk = 0 .. chunks-1 on up to `threads` threads. The
// first exception thrown by any chunk is rethrown on the calling thread after
// every thread has stopped.
template <class Body>
void for_each_chunk(int64_t chunks, int threads, Body &&body) {
  if (threads <= 1 || chunks <= 1) {
    for (int64_t c = 0; c < chunks; ++c) body(c);
    return;
  }
  std::atomic<int64_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&] {
    for (;;) {
      const int64_t c = next.fetch_add(1);
      if (c >= chunks) return;
      try {
        body(c);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        next.store(chunks);
        return;
      }
    }
  };
  const int64_t count = std::min<int64_t>(threads, chunks);
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(count - 1));
  try {
    for (int64_t t = 1; t < count; ++t) pool.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked: the ones running (and this one) finish.
  }
  worker();
  for (auto &t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvanex::models::sparse
