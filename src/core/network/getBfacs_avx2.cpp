// getBfacs kernel, avx2 copy.
#include "network/kernels.hpp"
#include "common/simd/avx2.hpp"
#include "network/getBfacs_kernel.hpp"

namespace tolvanex::network::avx2 {

void bfacs_all(std::int64_t n, const double *sourceMatrix, double *bfactors) noexcept {
  // Simd::lanes sets the group size, 8 * lanes nodes per walk over C; the last group may be
  // shorter.
  kernel::bfacs_all<Simd>(n, sourceMatrix, bfactors);
}

}  // namespace tolvanex::network::avx2
