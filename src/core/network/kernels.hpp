// The kernels behind contactDist, invHess and getBfacs, one copy per
// instruction set (<routine>_<isa>.cpp). The entries in <routine>.cpp
// choose a copy with tolvanex::select_isa(); every copy gives the same bits,
// so the choice changes speed only.
#pragma once

#include <cstdint>

namespace tolvanex::network {

namespace baseline {
// Writes the difference and squared-distance matrices and the contacts of
// n >= 2 nodes.
void contact_distances(std::int32_t *contactMap, double *diffX, double *diffY, double *diffZ,
                       double *sqDist, std::int64_t n, double sqCutoff, const double *xCoords,
                       const double *yCoords, const double *zCoords) noexcept;
// Adds to P all terms of the elements (i, j) with i and j below the returned
// count, the largest multiple of the kernel's vector width not above n. The
// remaining last columns and rows are the caller's. mirror = false leaves
// the lower triangle of that block (off the diagonal blocks) to the caller,
// who has checked that P starts symmetric to the bit there.
std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors, bool mirror) noexcept;
// Adds the B-factor sum of every node to bfactors.
void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept;
}  // namespace baseline

// Compiled only when TOLVANEX_HAVE_AVX2 is defined.
namespace avx2 {
void contact_distances(std::int32_t *contactMap, double *diffX, double *diffY, double *diffZ,
                       double *sqDist, std::int64_t n, double sqCutoff, const double *xCoords,
                       const double *yCoords, const double *zCoords) noexcept;
std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors, bool mirror) noexcept;
void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept;
}  // namespace avx2

// Compiled only when TOLVANEX_HAVE_AVX2 is defined, with -mavx2 -mfma; used
// only where the CPU has both. Part of the quotients by multiply-adds with
// the bits of the division (common/simd/fma.hpp); valid in the default rounding
// mode only, which the caller checks.
namespace avx2_fma {
std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors, bool mirror) noexcept;
}  // namespace avx2_fma

}  // namespace tolvanex::network
