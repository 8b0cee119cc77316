// Sequence weights: 1 / (number of sequences similar to this one, itself
// included), where two sequences are similar when their identity, the
// fraction of all ncol columns at which their codes are equal, is above the
// threshold. Every code, the excluded ones (gaps) included, is an ordinary
// symbol here: a gap facing a gap is a match, a gap facing a residue a
// mismatch.
//
// The comparison is made in integers: the threshold is read to the nearest
// millionth, t = N / 10^6, and a pair with `matches` equal columns is
// similar when matches * 10^6 > N * ncol. In doubles, d / ncol < 1 - t made
// exactly 70% count as above 0.7 (1 - 0.7 is 0.30000000000000004) but not
// exactly 80% above 0.8; in integers a tie is never above.
//
// The N x N identities are never stored: rows are compared a block at a
// time, each block's counts kept per thread. The counts are integers, so
// their sums are exact and the weights do not depend on the thread count.
#include "direct_coupling/sequence_weights.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "direct_coupling/run_progress.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {
namespace {

constexpr int64_t kRowBlock = 64;

// Mismatches of two rows (row-major byte copies), stopping once `limit` is
// reached: beyond it only "not similar" matters.
inline int64_t mismatches(const uint16_t *a, const uint16_t *b, int64_t ncol, int64_t limit) {
  int64_t count = 0;
  constexpr int64_t kStep = 64;
  for (int64_t c0 = 0; c0 < ncol; c0 += kStep) {
    const int64_t c1 = std::min(ncol, c0 + kStep);
    int32_t part = 0;
    for (int64_t c = c0; c < c1; ++c) part += a[c] != b[c];
    count += part;
    if (count >= limit) return count;
  }
  return count;
}

}  // namespace

int64_t threshold_millionths(double threshold) {
  // floor(t 10^6 + 1/2), the same operations as the hosts' filters.
  return static_cast<int64_t>(std::floor(threshold * static_cast<double>(kMillion) + 0.5));
}

int64_t mismatch_limit(int64_t ncol, int64_t millionths) {
  // Similar when (ncol - d) * 10^6 > N * ncol, i.e. d * 10^6 < (10^6 - N) *
  // ncol: the smallest d that is not similar is the ceiling of
  // (10^6 - N) * ncol / 10^6, where counting stops.
  const int64_t room = (kMillion - millionths) * ncol;
  return (room + kMillion - 1) / kMillion;
}

int64_t sequence_weights_bytes(int64_t nrow, int64_t ncol) {
  return whole_bytes(2.0 * static_cast<double>(nrow) * static_cast<double>(ncol) +
                     8.0 * static_cast<double>(nrow));
}

double sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol, double threshold,
                        int threads, double *weights, const Progress &progress, Run *run) {
  const int64_t limit = mismatch_limit(ncol, threshold_millionths(threshold));

  // Row-major copy, one short per code: the comparisons then run along
  // contiguous memory.
  std::vector<uint16_t> rows(static_cast<size_t>(nrow * ncol));
  const Held rows_held(run, nrow * ncol * 2);
  for (int64_t c = 0; c < ncol; ++c)
    for (int64_t r = 0; r < nrow; ++r)
      rows[static_cast<size_t>(r * ncol + c)] = static_cast<uint16_t>(codes[r + c * nrow]);

  // Block b compares its rows with every later row and counts both ends of
  // each similar pair. The counts are integers (atomic adds), exact in any
  // order.
  const int64_t blocks = (nrow + kRowBlock - 1) / kRowBlock;
  std::vector<std::atomic<int64_t>> similar(static_cast<size_t>(nrow));
  const Held similar_held(run, nrow * 8);
  for (auto &s : similar) s.store(1, std::memory_order_relaxed);  // itself
  for_each_chunk(threads, blocks, [&](int64_t b) {
    const int64_t r0 = b * kRowBlock, r1 = std::min(nrow, r0 + kRowBlock);
    for (int64_t r = r0; r < r1; ++r) {
      const uint16_t *a = rows.data() + r * ncol;
      int64_t own = 0;
      for (int64_t s = r + 1; s < nrow; ++s) {
        if (mismatches(a, rows.data() + s * ncol, ncol, limit) < limit) {
          ++own;
          similar[static_cast<size_t>(s)].fetch_add(1, std::memory_order_relaxed);
        }
      }
      similar[static_cast<size_t>(r)].fetch_add(own, std::memory_order_relaxed);
    }
  }, progress);

  double meff = 0.0;
  for (int64_t r = 0; r < nrow; ++r) {
    weights[r] = 1.0 / static_cast<double>(similar[static_cast<size_t>(r)].load());
    meff += weights[r];
  }
  return meff;
}

}  // namespace tolvanex::models

extern "C" int tvm_dca_weights_memory(int64_t nrow, int64_t ncol, int64_t *bytes,
                                      tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &) {
    if (nrow < 0 || ncol < 0)
      throw Error(TVM_BAD_ARGUMENT, "nrow and ncol must be >= 0, not %lld and %lld",
                  static_cast<long long>(nrow), static_cast<long long>(ncol));
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
    *bytes = sequence_weights_bytes(nrow, ncol);
  });
}

extern "C" int tvm_dca_sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol,
                                        int32_t q, double threshold, double *weights,
                                        double *meff, tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    if (q < 1 || q > 65535) throw Error(TVM_BAD_ARGUMENT, "q must be in [1, 65535], not %d", q);
    if (!(threshold >= 0.0 && threshold <= 1.0))
      throw Error(TVM_BAD_ARGUMENT, "threshold must be in [0, 1], not %g", threshold);
    if (weights == nullptr) throw Error(TVM_BAD_ARGUMENT, "weights is NULL");
    check_alignment(codes, nrow, ncol, q);
    run.refuse_if_over_budget(sequence_weights_bytes(nrow, ncol), "the sequence weights");
    // The weights are written after the last report, so a cancelled run
    // leaves them as they were.
    const double sum = sequence_weights(codes, nrow, ncol, threshold, run.threads(), weights,
                                        progress_of(run, "sequence weights"), &run);
    if (meff != nullptr) *meff = sum;
  });
}
