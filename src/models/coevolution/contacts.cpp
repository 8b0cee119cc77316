// Contact evaluation of ranked pairs: the one ranking (descending, equal
// scores in index order, non-finite scores never ranked), the mapped pairs,
// residue distances and precision at L/k.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include "coevolution/checks.hpp"
#include "common/context.hpp"

namespace tolvanex::models::coevolution {
namespace {

// Indices of the finite values, by descending value, ties in index order:
// a stable sort, as the hosts' stable argsort of the negated values was.
std::vector<int64_t> ranking(int64_t count, const double *values) {
  // Non-finite values have to go before the sort: a NaN compares false with everything, so it
  // would break the strict ordering std::stable_sort relies on. Infinities are dropped too.
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k)
    if (std::isfinite(values[k])) order.push_back(k);
  // For values 0.2, NaN, 0.9, 0.2 the indices 0, 2, 3 enter and leave as 2, 0, 3: the two 0.2
  // entries keep their index order because the comparison is strict and the sort stable.
  std::stable_sort(order.begin(), order.end(),
                   [values](int64_t a, int64_t b) { return values[a] > values[b]; });
  return order;
}

// Coordinates are stored as x, y, z per residue, so residue a starts at 3 * a. The caller has to
// rule out negative indices first, as nothing is checked here.
double distance(const double *xyz, int64_t a, int64_t b) {
  const double dx = xyz[3 * a] - xyz[3 * b];
  const double dy = xyz[3 * a + 1] - xyz[3 * b + 1];
  const double dz = xyz[3 * a + 2] - xyz[3 * b + 2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The order of these divisors fixes the order of the counts tvm_coev_depth_counts writes: L/10,
// L/5, L/2, then L.
constexpr int64_t kDivisors[TVM_COEV_DEPTHS] = {10, 5, 2, 1};

}  // namespace
}  // namespace tolvanex::models::coevolution

using tolvanex::models::Error;
using tolvanex::models::Run;
using tolvanex::models::guarded;
namespace coev = tolvanex::models::coevolution;

// Writes the indices of the best values, at most limit of them, and their number into ranked. That
// number falls below limit when fewer finite values exist, so callers must read ranked and not
// assume limit entries.
extern "C" int tvm_coev_rank(int64_t count, const double *values, int64_t limit, int64_t *order,
                             int64_t *ranked, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(count, 0, "count");
    coev::require_at_least(limit, 0, "limit");
    coev::require_pointer(ranked, "ranked");
    if (count > 0) coev::require_pointer(values, "values");
    const std::vector<int64_t> best = coev::ranking(count, values);
    const int64_t taken = std::min<int64_t>(limit, static_cast<int64_t>(best.size()));
    // A null order is accepted when nothing is to be written, that is for limit 0 or when no value
    // is finite.
    if (taken > 0) coev::require_pointer(order, "order");
    std::copy(best.begin(), best.begin() + taken, order);
    *ranked = taken;
  });
}

// Reads the upper triangle of the n x n matrix alone and writes every surviving pair, best first,
// as i, j side by side. There is no limit argument, so pairs needs room for up to n (n - 1) / 2
// pairs, or n (n - 1) integers.
extern "C" int tvm_coev_rank_pairs(int64_t n, const double *scores, int64_t separation,
                                   const int64_t *numbers, int64_t *pairs, int64_t *count,
                                   tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    coev::require_at_least(n, 0, "n");
    coev::require_at_least(separation, 0, "separation");
    coev::require_pointer(count, "count");
    coev::checked_product(n, n, "scores");
    if (n > 0) coev::require_pointer(scores, "scores");
    // The worst case, where every pair survives: three int64 (first, second and the ranking) and
    // one double per pair, 32 bytes. For n = 1000 that is 499500 pairs and 15984000 bytes.
    const int64_t bytes = n * (n - 1) / 2 * static_cast<int64_t>(3 * sizeof(int64_t) +
                                                                  sizeof(double));
    run.refuse_if_over_budget(bytes, "ranking the pairs");
    run.hold(bytes);
    std::vector<int64_t> first, second;
    std::vector<double> values;
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t j = i + 1; j < n; ++j) {
        const double s = scores[i * n + j];
        if (!std::isfinite(s)) continue;
        // With numbers given, separation is measured between residue numbers, and a column with a
        // negative number takes part in no pair. Columns 0 and 6 numbered 10 and 14 are 4 apart,
        // so a separation of 5 drops them, though by column index they would pass.
        if (numbers != nullptr) {
          if (numbers[i] < 0 || numbers[j] < 0 || std::llabs(numbers[j] - numbers[i]) < separation)
            continue;
        } else if (j - i < separation) {
          continue;
        }
        first.push_back(i);
        second.push_back(j);
        values.push_back(s);
      }
    }
    // Pairs were collected row by row, so equal scores come out by ascending i, then ascending j.
    // The ranking holds positions in first and second, not matrix indices.
    const std::vector<int64_t> order =
        coev::ranking(static_cast<int64_t>(values.size()), values.data());
    if (!order.empty()) coev::require_pointer(pairs, "pairs");
    for (size_t k = 0; k < order.size(); ++k) {
      pairs[2 * k] = first[order[k]];
      pairs[2 * k + 1] = second[order[k]];
    }
    *count = static_cast<int64_t>(order.size());
    run.release(bytes);
  });
}

// Lists every pair a < b of mapped columns whose residue numbers lie at least separation apart, in
// input order and without scores. Unlike tvm_coev_rank_pairs, negative numbers get no special
// treatment here. The outputs need room for up to count (count - 1) / 2 entries.
extern "C" int tvm_coev_mapped_pairs(int64_t count, const int64_t *columns,
                                     const int64_t *numbers, int64_t separation,
                                     int64_t *pair_i, int64_t *pair_j, int64_t *pairs,
                                     tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(count, 0, "count");
    coev::require_pointer(pairs, "pairs");
    if (count > 0) {
      coev::require_pointer(columns, "columns");
      coev::require_pointer(numbers, "numbers");
    }
    int64_t found = 0;
    for (int64_t a = 0; a < count; ++a) {
      for (int64_t b = a + 1; b < count; ++b) {
        // With numbers 5, 8, 20 and separation 6, the pair 5, 8 is skipped and the pairs 5, 20 and
        // 8, 20 are written as their columns.
        if (std::llabs(numbers[b] - numbers[a]) < separation) continue;
        // The output pointers are checked at the first hit, so both may be null when no pair
        // qualifies.
        if (found == 0) {
          coev::require_pointer(pair_i, "pair_i");
          coev::require_pointer(pair_j, "pair_j");
        }
        pair_i[found] = columns[a];
        pair_j[found] = columns[b];
        ++found;
      }
    }
    *pairs = found;
  });
}

extern "C" int tvm_coev_pair_distances(int64_t residues, const double *xyz, int64_t pairs,
                                       const int64_t *residue_i, const int64_t *residue_j,
                                       double cutoff, double *distances, uint8_t *contact,
                                       tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(residues, 0, "residues");
    coev::require_at_least(pairs, 0, "pairs");
    if (pairs > 0) {
      coev::require_pointer(residue_i, "residue_i");
      coev::require_pointer(residue_j, "residue_j");
    }
    // All indices are checked before anything is written, so a bad index leaves distances and
    // contact untouched. Negative indices pass on purpose: they stand for a pair without a
    // distance and become NaN below.
    for (int64_t k = 0; k < pairs; ++k) {
      const int64_t a = residue_i[k], b = residue_j[k];
      if (a >= residues || b >= residues)
        throw Error(TVM_BAD_ARGUMENT, "residue_%s: index %lld of %lld residues",
                    a >= residues ? "i" : "j", static_cast<long long>(a >= residues ? a : b),
                    static_cast<long long>(residues));
    }
    // With no residues, the loop above has let through negative indices only, so xyz is never read
    // and may be null.
    if (residues > 0) coev::require_pointer(xyz, "xyz");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int64_t k = 0; k < pairs; ++k) {
      const int64_t a = residue_i[k], b = residue_j[k];
      const double d = a < 0 || b < 0 ? nan : coev::distance(xyz, a, b);
      if (distances != nullptr) distances[k] = d;
      // A NaN distance compares false with any cutoff, so a pair with a negative index is reported
      // as no contact. Either output may be null when the caller wants just the other.
      if (contact != nullptr) contact[k] = d <= cutoff ? 1 : 0;
    }
  });
}

// Integer division rounds down and the result is raised to at least 1: length 57 gives 5, 11, 28,
// 57, and length 7 gives 1, 1, 3, 7.
extern "C" int tvm_coev_depth_counts(int64_t length, int64_t *counts,
                                     tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_pointer(counts, "counts");
    for (int k = 0; k < TVM_COEV_DEPTHS; ++k)
      counts[k] = std::max<int64_t>(1, length / coev::kDivisors[k]);
  });
}

extern "C" int tvm_coev_precision(int64_t pairs, const double *scores, const uint8_t *contact,
                                  int64_t ncounts, const int64_t *counts, double *precision,
                                  tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::require_at_least(pairs, 0, "pairs");
    coev::require_at_least(ncounts, 0, "ncounts");
    if (pairs > 0) {
      coev::require_pointer(scores, "scores");
      coev::require_pointer(contact, "contact");
    }
    if (ncounts > 0) {
      coev::require_pointer(counts, "counts");
      coev::require_pointer(precision, "precision");
    }
    const std::vector<int64_t> order = coev::ranking(pairs, scores);
    std::vector<int64_t> hits(order.size());
    int64_t running = 0;
    // hits[k] is the number of contacts among the k + 1 best pairs, so a single ranking serves
    // every requested depth. Ranked contacts 1, 0, 1, 1 give hits 1, 1, 2, 3, and the precision at
    // depth 3 is 2/3.
    for (size_t k = 0; k < order.size(); ++k) hits[k] = running += contact[order[k]] != 0;
    for (int64_t n = 0; n < ncounts; ++n) {
      // A depth beyond the ranked pairs is cut to their number, which also becomes the divisor. A
      // depth of zero or less, or no finite score at all, yields NaN.
      const int64_t taken = std::min<int64_t>(counts[n], static_cast<int64_t>(order.size()));
      precision[n] = taken > 0 ? static_cast<double>(hits[taken - 1]) / static_cast<double>(taken)
                               : std::numeric_limits<double>::quiet_NaN();
    }
  });
}
