// contactDist: coordinate differences, squared distances and the contact map
// of N nodes. The work runs in the kernel of the chosen instruction set
// (contactDist_kernel.hpp says how each pair is computed once and mirrored,
// and why the tiling changes no value).
#include "tolvanex.h"

#include "common/cpu.hpp"
#include "network/kernels.hpp"

#include <cstdint>

extern "C" void contactDist(std::int32_t *contactMap, double *diffX, double *diffY,
                            double *diffZ, double *sqDist, const std::int32_t *nodeCount,
                            const double *sqCutoff, const double *xCoords,
                            const double *yCoords, const double *zCoords) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *nodeCount;
  if (n <= 1) return;
#if defined(TOLVANEX_HAVE_AVX2)
  if (tolvanex::select_isa() == tolvanex::Isa::avx2) {
    avx2::contact_distances(contactMap, diffX, diffY, diffZ, sqDist, n, *sqCutoff, xCoords,
                            yCoords, zCoords);
    return;
  }
#endif
  baseline::contact_distances(contactMap, diffX, diffY, diffZ, sqDist, n, *sqCutoff, xCoords,
                              yCoords, zCoords);
}
