// Element-wise passes and sums over long vectors in fixed chunks, run on a
// caller's threads: each chunk's partial sums land in their own slot and
// are added in chunk order, so a sum has the same bits for any thread
// count and any schedule.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tolvanex::models::optimise {

// Runs work(item, slot) for every item of [0, count) on some threads; slot
// names the thread. Which thread runs an item must not matter: every item
// writes only its own outputs.
using Work = std::function<void(int64_t, int)>;
using Runner = std::function<void(int64_t, const Work &)>;

class Passes {
 public:
  // Elements per chunk: large enough that a pass is not dominated by
  // handing out chunks, small enough to spread over the threads.
  static constexpr int64_t kChunk = int64_t{1} << 15;
  // The most sums one pass forms at once.
  static constexpr int kMaxParts = 4;

  // longest: the longest vector a pass will cover.
  Passes(int64_t longest, Runner runner)
      : runner_(std::move(runner)), partial_(static_cast<size_t>(chunks(longest) * kMaxParts)) {}

  static int64_t chunks(int64_t n) { return (n + kChunk - 1) / kChunk; }
  // Bytes of the partial sums, for the caller's accounting.
  static int64_t bytes(int64_t longest) { return chunks(longest) * kMaxParts * 8; }

  // The sum over chunks, in chunk order, of part(lo, hi) over [0, n).
  template <class Part>
  double reduce(int64_t n, Part &&part) {
    return reduce<1>(n, [&](int64_t lo, int64_t hi, double *out) { out[0] = part(lo, hi); })[0];
  }

  // K sums at once: part(lo, hi, out) writes its chunk's K partial sums.
  template <int K, class Part>
  std::array<double, K> reduce(int64_t n, Part &&part) {
    static_assert(K <= kMaxParts);
    const int64_t c = chunks(n);
    runner_(c, [&](int64_t k, int) {
      const int64_t lo = k * kChunk, hi = std::min(n, lo + kChunk);
      part(lo, hi, partial_.data() + k * K);
    });
    std::array<double, K> sum{};
    for (int64_t k = 0; k < c; ++k)
      for (int r = 0; r < K; ++r) sum[static_cast<size_t>(r)] += partial_[static_cast<size_t>(k * K + r)];
    return sum;
  }

  // part(lo, hi) over the chunks of [0, n): element-wise passes.
  template <class Part>
  void each(int64_t n, Part &&part) {
    runner_(chunks(n), [&](int64_t k, int) {
      const int64_t lo = k * kChunk, hi = std::min(n, lo + kChunk);
      part(lo, hi);
    });
  }

  // Items of any other kind on the same threads.
  void run(int64_t count, const Work &work) { runner_(count, work); }

 private:
  Runner runner_;
  std::vector<double> partial_;
};

}  // namespace tolvanex::models::optimise
