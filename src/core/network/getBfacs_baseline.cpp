// getBfacs kernel, baseline copy.
#include "network/kernels.hpp"
#include "common/simd/baseline.hpp"
#include "network/getBfacs_kernel.hpp"

namespace tolvanex::network::baseline {

void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept {
  // Runs when the avx2 copy is not built or not selected; getBfacs has already returned for n <=
  // 0.
  kernel::bfacs_all<Simd>(n, sourceMatrix, bfactors);
}

}  // namespace tolvanex::network::baseline
