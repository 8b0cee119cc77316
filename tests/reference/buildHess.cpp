// Literal buildHess: the contact map in storage order, nine additions into
// node r's diagonal block, then nine assignments to block (r, c).
//
// A 1 on the diagonal of the map is passed over like any non-contact. Taken
// word for word, such a visit would add a self-term built from diagonal
// entries that contactDist never writes and then overwrite the node's whole
// diagonal block with its negation, discarding the spring terms of earlier
// columns. A node has no spring to itself, so the oracle skips r == c too.
#include "reference/network.hpp"

namespace tolvanex::reference {

void buildHess(const std::int32_t *nodeCount, const std::int32_t *contactMap, double *hessian,
               const double *springConst, const double *diffX, const double *diffY,
               const double *diffZ, const double *sqDist) {
  const std::int64_t n = *nodeCount;
  if (n <= 0) return;
  const std::int64_t order = 3 * n;
  for (std::int64_t c = 0; c < n; ++c) {
    for (std::int64_t r = 0; r < n; ++r) {
      const std::int64_t at = r + c * n;
      if (contactMap[at] != 1 || r == c) continue;
      const double g = springConst[at];
      const double f = sqDist[at];
      const double u[3] = {diffX[at], diffY[at], diffZ[at]};
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
          const std::int64_t e = (3 * r + a) + (3 * r + b) * order;
          hessian[e] = hessian[e] + ((g * u[a]) * u[b]) / f;
        }
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a)
          hessian[(3 * r + a) + (3 * c + b) * order] = (((-g) * u[a]) * u[b]) / f;
    }
  }
}

}  // namespace tolvanex::reference
