// The kernels behind invHess and getBfacs, one copy per instruction set
// (invHess_<isa>.cpp, getBfacs_<isa>.cpp). The entries in invHess.cpp and
// getBfacs.cpp choose a copy with tolvanex::select_isa(); every copy gives
// the same bits, so the choice changes speed only.
#pragma once

#include <cstdint>

namespace tolvanex::network {

namespace baseline {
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
std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors) noexcept;
void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept;
}  // namespace avx2

}  // namespace tolvanex::network
