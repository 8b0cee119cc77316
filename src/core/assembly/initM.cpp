// initM: assigns the listed entries of the coupling matrix and their mirrors
// from pair terms.
//
// Every pair term goes through the helpers of pair_term.hpp, the same code
// MIJ runs. Where the indices already decide the case (the diagonal sweep
// knows which j are consecutive to a), the sweep calls the case's helper
// directly instead of testing again; the operands and the order of the
// additions are those of the pair-by-pair definition.
#include "tolvanex.h"

#include "assembly/pair_term.hpp"
#include "common/bad_input.hpp"

#include <cstdint>

namespace tolvanex::assembly {
namespace {

// Read-only view of the n x n inputs with 64-bit flat indices.
struct CouplingInputs {
  std::int64_t n;
  const std::int32_t *F;
  const double *A;
  const double *B;
  double w;

  std::int64_t at(std::int64_t x, std::int64_t y) const noexcept { return x + y * n; }

  // P(x, y) for any element: A, B and F taken at the one element (x, y). The
  // flag is loaded only for an ascending consecutive element, the one case
  // that uses it.
  double term(std::int32_t x, std::int32_t y) const noexcept {
    const std::int64_t k = at(x, y);
    const std::int32_t flag = (static_cast<std::int64_t>(y) == x + std::int64_t{1}) ? F[k] : 0;
    return pair_term(x, y, k, w, A, B, flag);
  }
};

// One cheap pass at entry: a listed index outside 0..n-1 would take the
// routine outside the caller's arrays.
bool pairs_in_range(const std::int32_t *first, const std::int32_t *second, std::int32_t count,
                    std::int32_t n) noexcept {
  bool ok = true;
  for (std::int32_t p = 0; p < count; ++p) {
    const std::int32_t a = first[p], b = second[p];
    ok &= (a >= 0) & (a < n) & (b >= 0) & (b < n);
  }
  return ok;
}

// -P(a, b) - P(b, a): the first term negated, then the second subtracted.
double off_diagonal_total(const CouplingInputs &in, std::int32_t a, std::int32_t b) noexcept {
  return -in.term(a, b) - in.term(b, a);
}

// total + (P(a, j) + P(j, a)) for j in [lo, hi), where no j is a, a - 1 or
// a + 1, so both terms are general terms. Kept in ascending j, one running
// sum.
double add_general_span(const CouplingInputs &in, std::int64_t a, std::int64_t lo,
                        std::int64_t hi, double total) noexcept {
  const double *A = in.A, *B = in.B;
  const std::int64_t n = in.n;
  const std::int64_t column_a = a * n;  // (j, a) at j + a * n
  for (std::int64_t j = lo; j < hi; ++j) {
    const std::int64_t row_a = a + j * n;  // (a, j)
    total = total + (general_term(A, B, row_a) + general_term(A, B, j + column_a));
  }
  return total;
}

// The total of a diagonal pair (a, a): start, then (P(a, j) + P(j, a)) added
// for j = 0 .. n-1 in ascending order. The j next to a are the consecutive
// elements: j = a - 1 gives P(a, a-1) descending and P(a-1, a) ascending,
// j = a + 1 gives P(a, a+1) ascending and P(a+1, a) descending; j = a gives
// two general terms.
double diagonal_total(const CouplingInputs &in, std::int32_t a32, double start) noexcept {
  const std::int64_t a = a32, n = in.n;
  double total = start;
  total = add_general_span(in, a, 0, a - 1, total);
  if (a >= 1)
    total = total + (descending_term() + ascending_term(in.A, in.at(a - 1, a), in.w,
                                                        in.F[in.at(a - 1, a)]));
  total = total + (general_term(in.A, in.B, in.at(a, a)) + general_term(in.A, in.B, in.at(a, a)));
  if (a + 1 < n)
    total = total + (ascending_term(in.A, in.at(a, a + 1), in.w, in.F[in.at(a, a + 1)]) +
                     descending_term());
  total = add_general_span(in, a, a + 2, n, total);
  return total;
}

}  // namespace
}  // namespace tolvanex::assembly

extern "C" TOLVANEX_API void initM(const int32_t *firstIndex, const int32_t *secondIndex,
                                   const int32_t *order, const int32_t *pairCount,
                                   const int32_t *flagMatrix, const double *valueMatrix,
                                   const double *factorMatrix, const double *weight,
                                   const double *scale, double *couplingMatrix) noexcept {
  using namespace tolvanex::assembly;
  const std::int32_t count = *pairCount;
  if (count <= 0) return;  // nothing else is read, nothing written
  const std::int32_t n = *order;
  if (n < 1) return;  // no index can be valid and there is no element to fill
  if (!pairs_in_range(firstIndex, secondIndex, count, n)) {
    tolvanex::fill_nan(couplingMatrix, tolvanex::square_count(n));
    return;
  }

  const CouplingInputs in{n, flagMatrix, valueMatrix, factorMatrix, *weight};
  const double s = *scale;
  for (std::int32_t p = 0; p < count; ++p) {
    const std::int32_t a = firstIndex[p], b = secondIndex[p];
    double total;
    if (a != b) {
      total = off_diagonal_total(in, a, b);
    } else {
      // Only index 0 starts from the offset, and it stays a division by s,
      // multiplied by s again below (not simplified to -10).
      const double start = (a == 0) ? -10.0 / s : 0.0;
      total = diagonal_total(in, a, start);
    }
    const double value = s * total;
    couplingMatrix[in.at(a, b)] = value;
    couplingMatrix[in.at(b, a)] = value;
  }
}
