// invHess kernel, avx2 copy.
#include "network/kernels.hpp"
#include "common/simd/avx2.hpp"
#include "network/invHess_kernel.hpp"

namespace tolvanex::network::avx2 {

std::int64_t inv_hess_blocks(std::int64_t n, double *pseudoInverse, const double *leftVectors,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *rightVectors, bool mirror) noexcept {
  return kernel::inv_hess_blocks<Simd>(n, pseudoInverse, leftVectors, modeList, eigenvalues,
                                       skip, rightVectors, mirror);
}

}  // namespace tolvanex::network::avx2
