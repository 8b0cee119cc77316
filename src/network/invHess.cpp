// invHess: adds to P the sum over used positions m of
// (V1(i, k) * V2(j, k)) / lambda[m], k = modeList[m] - 1, for the upper
// triangle with the diagonal, each term serving (j, i) as well.
//
// The elements whose rows and columns fall in whole vector tiles go to the
// kernel of the chosen instruction set (invHess_kernel.hpp says why its loop
// order keeps every element's sum). The last n mod W columns and their
// mirror rows are done here, position m outer and row i inner, which again
// gives every element its terms in ascending m.
//
// Bad input: a negative skip count or a used mode number outside 1..n would
// address elements outside the caller's arrays; the one pass over the used
// positions at entry catches both, and the call then fills P with NaN.
#include "tolvanex.h"

#include "common/bad_input.hpp"
#include "common/cpu.hpp"
#include "network/kernels.hpp"

#include <cstdint>

namespace tolvanex::network {
namespace {

bool modes_in_range(const std::int32_t *modeList, std::int64_t skip, std::int64_t n) noexcept {
  bool ok = true;
  for (std::int64_t m = skip; m < n; ++m) ok &= modeList[m] >= 1 && modeList[m] <= n;
  return ok;
}

// Columns j = first .. n-1 of the upper triangle (all rows i <= j) and their
// mirrors (j, i).
void inv_hess_last_columns(std::int64_t n, double *P, const double *V1,
                           const std::int32_t *modeList, const double *eigenvalues,
                           std::int64_t skip, const double *V2, std::int64_t first) noexcept {
  for (std::int64_t j = first; j < n; ++j) {
    for (std::int64_t m = skip; m < n; ++m) {
      const std::int64_t k = static_cast<std::int64_t>(modeList[m]) - 1;
      const double *left = V1 + k * n;
      const double right = V2[j + k * n];
      const double lambda = eigenvalues[m];
      for (std::int64_t i = 0; i < j; ++i) {
        const double t = (left[i] * right) / lambda;
        P[i + j * n] = P[i + j * n] + t;
        P[j + i * n] = P[j + i * n] + t;
      }
      const double t = (left[j] * right) / lambda;
      P[j + j * n] = P[j + j * n] + t;
    }
  }
}

}  // namespace
}  // namespace tolvanex::network

extern "C" void invHess(const std::int32_t *order, double *pseudoInverse,
                        const double *leftVectors, const std::int32_t *modeList,
                        const double *eigenvalues, const std::int32_t *skipCount,
                        const double *rightVectors) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *order;
  if (n <= 0) return;
  const std::int64_t skip = *skipCount;
  if (skip >= n) return;
  if (skip < 0 || !modes_in_range(modeList, skip, n)) {
    tolvanex::fill_nan(pseudoInverse, n * n);
    return;
  }
  std::int64_t blocked;
#if defined(TOLVANEX_HAVE_AVX2)
  if (tolvanex::select_isa() == tolvanex::Isa::avx2)
    blocked = avx2::inv_hess_blocks(n, pseudoInverse, leftVectors, modeList, eigenvalues, skip,
                                    rightVectors);
  else
#endif
    blocked = baseline::inv_hess_blocks(n, pseudoInverse, leftVectors, modeList, eigenvalues,
                                        skip, rightVectors);
  inv_hess_last_columns(n, pseudoInverse, leftVectors, modeList, eigenvalues, skip,
                        rightVectors, blocked);
}
