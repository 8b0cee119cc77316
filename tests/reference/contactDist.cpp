// Literal contactDist: every unordered pair once, lower-numbered node first,
// values mirrored into both triangles.
#include "reference/network.hpp"

namespace tolvanex::reference {

void contactDist(std::int32_t *contactMap, double *diffX, double *diffY, double *diffZ,
                 double *sqDist, const std::int32_t *nodeCount, const double *sqCutoff,
                 const double *xCoords, const double *yCoords, const double *zCoords) {
  const std::int64_t n = *nodeCount;
  for (std::int64_t p = 0; p < n - 1; ++p) {
    for (std::int64_t q = p + 1; q < n; ++q) {
      const double dx = xCoords[p] - xCoords[q];
      const double dy = yCoords[p] - yCoords[q];
      const double dz = zCoords[p] - zCoords[q];
      const std::int64_t upper = p + q * n;
      const std::int64_t lower = q + p * n;
      // Both triangles store p minus q with the same sign, though the lower element has the nodes
      // swapped; buildHess uses only products of two differences, where the sign cancels.
      diffX[upper] = dx;
      diffX[lower] = dx;
      diffY[upper] = dy;
      diffY[lower] = dy;
      diffZ[upper] = dz;
      diffZ[lower] = dz;
      const double s = (dx * dx + dy * dy) + dz * dz;
      sqDist[upper] = s;
      sqDist[lower] = s;
      // The cutoff is inclusive and already squared: nodes 2 apart are in contact at a cutoff of
      // 4. Only ones are written, so the caller must clear the map first.
      if (s <= *sqCutoff) {
        contactMap[upper] = 1;
        contactMap[lower] = 1;
      }
    }
  }
}

}  // namespace tolvanex::reference
