// getBfacs: adds to b[i] node i's B-factor sum over the source matrix C.
//
// The work runs in the kernel of the chosen instruction set, several nodes
// at a time, one node per lane (getBfacs_kernel.hpp says why each lane's
// chain of additions is exactly the node's stated sum).
#include "tolvanex.h"

#include "common/cpu.hpp"
#include "network/kernels.hpp"

#include <cstdint>

extern "C" void getBfacs(const std::int32_t *nodeCount, const double *sourceMatrix,
                         double *bfactors) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *nodeCount;
  if (n <= 0) return;
#if defined(TOLVANEX_HAVE_AVX2)
  if (tolvanex::select_isa() == tolvanex::Isa::avx2) {
    avx2::bfacs_all(n, sourceMatrix, bfactors);
    return;
  }
#endif
  baseline::bfacs_all(n, sourceMatrix, bfactors);
}
