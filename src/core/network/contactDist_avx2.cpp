// contactDist kernel, avx2 copy.
#include "network/kernels.hpp"
#include "common/simd/avx2.hpp"
#include "network/contactDist_kernel.hpp"

namespace tolvanex::network::avx2 {

void contact_distances(std::int32_t *contactMap, double *diffX, double *diffY, double *diffZ,
                       double *sqDist, std::int64_t n, double sqCutoff, const double *xCoords,
                       const double *yCoords, const double *zCoords) noexcept {
  // Both brace lists fill their structs by position: map, dx, dy, dz, s, then x, y, z. Two swapped
  // double pointers would still compile and mix up the matrices or coordinates.
  kernel::contact_distances<Simd>({contactMap, diffX, diffY, diffZ, sqDist},
                                  {xCoords, yCoords, zCoords}, sqCutoff, n);
}

}  // namespace tolvanex::network::avx2
