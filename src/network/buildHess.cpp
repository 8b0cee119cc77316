// buildHess: the 3N x 3N Hessian of the spring network, node p owning rows
// and columns 3p, 3p + 1, 3p + 2.
//
// The contact map is visited in storage order (column c outer, row r inner),
// as the stated order of the diagonal-block additions requires: node r's
// block receives the terms of its contacts in ascending c. Each visit forms
// the nine terms ((g * u_a) * u_b) / f and adds them, then forms the nine
// negated terms as (((-g) * u_a) * u_b) / f and assigns them to block
// (r, c); both are evaluated as written rather than one derived from the
// other.
//
// A 1 on the diagonal of the map is passed over like any non-contact: a
// node has no spring to itself, contactDist never writes the diagonal, and a
// visit of (r, r) would read unwritten diagonal inputs and overwrite node r's
// accumulated diagonal block with one negated self-term.
#include "tolvanex.h"

#include <cstdint>

namespace tolvanex::network {
namespace {

struct Spring {
  double g, f;
  double u[3];
};

// Visit of contact (r, c): nine additions into block (r, r), then nine
// assignments to block (r, c).
void add_contact(double *hessian, std::int64_t order, std::int64_t r, std::int64_t c,
                 const Spring &k) noexcept {
  double *diagonal = hessian + 3 * r + 3 * r * order;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) {
      double &h = diagonal[a + b * order];
      h = h + ((k.g * k.u[a]) * k.u[b]) / k.f;
    }
  double *block = hessian + 3 * r + 3 * c * order;
  const double minus_g = -k.g;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) block[a + b * order] = ((minus_g * k.u[a]) * k.u[b]) / k.f;
}

}  // namespace
}  // namespace tolvanex::network

extern "C" void buildHess(const std::int32_t *nodeCount, const std::int32_t *contactMap,
                          double *hessian, const double *springConst, const double *diffX,
                          const double *diffY, const double *diffZ,
                          const double *sqDist) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *nodeCount;
  if (n <= 0) return;
  const std::int64_t order = 3 * n;
  for (std::int64_t c = 0; c < n; ++c) {
    const std::int32_t *column = contactMap + c * n;
    for (std::int64_t r = 0; r < n; ++r) {
      if (column[r] != 1 || r == c) continue;
      const std::int64_t at = r + c * n;
      const Spring k{springConst[at], sqDist[at], {diffX[at], diffY[at], diffZ[at]}};
      add_contact(hessian, order, r, c, k);
    }
  }
}
