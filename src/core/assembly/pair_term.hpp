// The pair term of one element (x, y) of the coupling inputs, shared by the
// exported MIJ and by initM, so that both evaluate the same expressions in
// the same order and give the same bits.
#pragma once

#include <cstdint>

namespace tolvanex::assembly {

// Term of an ascending consecutive element (y = x + 1): the weighted value
// when the flag is on (equal to 1), +0.0 for every other flag.
inline double ascending_term(const double *A, std::int64_t k, double w,
                             std::int32_t flag) noexcept {
  return flag == 1 ? A[k] * w : 0.0;
}

// Term of a descending consecutive element (x = y + 1): always +0.0.
inline double descending_term() noexcept { return 0.0; }

// Term of every other element, the diagonal included: the product of the two
// matrix values first, then halved.
inline double general_term(const double *A, const double *B, std::int64_t k) noexcept {
  return (A[k] * B[k]) * 0.5;
}

// The three cases are decided by the indices alone and tested in this
// order. A[k] is read only where it enters the result, B[k] only in the
// last case and the flag only in the first, so a caller may pass arrays that
// hold nothing at k where the term does not use them.
inline double pair_term(std::int32_t x, std::int32_t y, std::int64_t k, double w,
                        const double *A, const double *B, std::int32_t flag) noexcept {
  // Compared in 64 bits so that x + 1 cannot wrap for x = INT32_MAX.
  const std::int64_t x64 = x, y64 = y;
  if (y64 == x64 + 1) return ascending_term(A, k, w, flag);
  if (x64 == y64 + 1) return descending_term();
  return general_term(A, B, k);
}

}  // namespace tolvanex::assembly
