// invHess kernel, AVX2 copy with part of the quotients by multiply-adds
// (common/simd/fma.hpp). The only file compiled with -mfma.
#include "network/kernels.hpp"
#include "common/simd/fma.hpp"
#include "network/invHess_kernel.hpp"

namespace tolvanex::network::avx2_fma {

std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors, bool mirror) noexcept {
  return kernel::inv_hess_blocks<SimdFma>(n, pseudoInverse, leftVectors, modeList, eigenvalues,
                                          skip, rightVectors, mirror);
}

}  // namespace tolvanex::network::avx2_fma
