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
// remaining last columns and rows are the caller's.
std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors) noexcept;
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
                             std::int64_t skip, const double *rightVectors) noexcept;
void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept;
}  // namespace avx2

}  // namespace tolvanex::network
