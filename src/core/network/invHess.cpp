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
// When P starts symmetric to the bit (a zeroed P does), each lower element
// would take the same terms in the same order from the same bits as its
// upper mirror: the kernel then computes the upper triangle of its block
// only and the lower one is copied from it, bit for bit what the mirror
// updates give. With AVX2 and FMA, and in the default rounding mode, the
// kernel forms part of its quotients by multiply-adds (common/simd/fma.hpp holds
// the proof that they are the division's bits).
//
// Bad input: a negative skip count or a used mode number outside 1..n would
// address elements outside the caller's arrays; the one pass over the used
// positions at entry catches both, and the call then fills P with NaN.
#include "tolvanex.h"

#include "common/bad_input.hpp"
#include "common/cpu.hpp"
#include "network/kernels.hpp"

#include <bit>
#include <cstdint>

#if defined(TOLVANEX_HAVE_AVX2)
#include <xmmintrin.h>
#endif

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

// Edge of the square blocks in which the symmetry check and the copy walk
// P, so that the transposed side is read and written a few cache lines at
// a time.
constexpr std::int64_t copy_edge = 32;

// True when P(i, j) and P(j, i) have the same 64-bit pattern for all
// i < j < count.
bool starts_symmetric(const double *P, std::int64_t n, std::int64_t count) noexcept {
  for (std::int64_t j0 = 0; j0 < count; j0 += copy_edge) {
    const std::int64_t j1 = j0 + copy_edge < count ? j0 + copy_edge : count;
    for (std::int64_t i0 = 0; i0 <= j0; i0 += copy_edge) {
      bool same = true;
      for (std::int64_t j = j0; j < j1; ++j) {
        const std::int64_t i1 = i0 + copy_edge < j ? i0 + copy_edge : j;
        for (std::int64_t i = i0; i < i1; ++i)
          same &= std::bit_cast<std::uint64_t>(P[i + j * n]) ==
                  std::bit_cast<std::uint64_t>(P[j + i * n]);
      }
      if (!same) return false;
    }
  }
  return true;
}

// P(j, i) = P(i, j) for all i < j < count.
void copy_upper_to_lower(double *P, std::int64_t n, std::int64_t count) noexcept {
  for (std::int64_t j0 = 0; j0 < count; j0 += copy_edge) {
    const std::int64_t j1 = j0 + copy_edge < count ? j0 + copy_edge : count;
    for (std::int64_t i0 = 0; i0 <= j0; i0 += copy_edge)
      for (std::int64_t j = j0; j < j1; ++j) {
        const std::int64_t i1 = i0 + copy_edge < j ? i0 + copy_edge : j;
        for (std::int64_t i = i0; i < i1; ++i) P[j + i * n] = P[i + j * n];
      }
  }
}

using BlocksKernel = std::int64_t (*)(std::int64_t, double *, const double *,
                                      const std::int32_t *, const double *, std::int64_t,
                                      const double *, bool) noexcept;

// The kernel for this CPU; the multiply-add one only in the rounding mode
// its proof assumes, round to nearest: the rounding-control bits of MXCSR,
// which govern the vector arithmetic, are 0 (read directly, since
// std::fegetround may report the x87 control word alone).
BlocksKernel choose_blocks_kernel() noexcept {
#if defined(TOLVANEX_HAVE_AVX2)
  const tolvanex::Isa isa = tolvanex::select_isa();
  constexpr unsigned rounding_control = 0x6000;
  if (tolvanex::select_fma(isa) && (_mm_getcsr() & rounding_control) == 0)
    return &avx2_fma::inv_hess_blocks;
  if (isa == tolvanex::Isa::avx2) return &avx2::inv_hess_blocks;
#endif
  return &baseline::inv_hess_blocks;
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
  // The whole of P is checked, which covers the block of any kernel.
  const bool mirror = !starts_symmetric(pseudoInverse, n, n);
  const std::int64_t blocked = choose_blocks_kernel()(n, pseudoInverse, leftVectors, modeList,
                                                      eigenvalues, skip, rightVectors, mirror);
  if (!mirror) copy_upper_to_lower(pseudoInverse, n, blocked);
  inv_hess_last_columns(n, pseudoInverse, leftVectors, modeList, eigenvalues, skip,
                        rightVectors, blocked);
}
