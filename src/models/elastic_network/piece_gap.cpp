// How far apart a network's pieces lie: the smallest distance between one
// piece and the rest. Far beyond the cut-off, the pieces are separate
// molecules rather than a cut-off too short, and the refusal says so.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "common/context.hpp"
#include "tolvanex_models.h"

using namespace tolvanex::models;

extern "C" int tvm_enm_piece_gap(int64_t n, const double *xyz, const int64_t *label,
                                 int64_t piece, double *gap, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (n < 1 || xyz == nullptr || label == nullptr || gap == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "n, xyz, label, gap: nodes, their pieces and a result are "
                                    "expected");
    run.hold(16 * n);
    // The piece's nodes sorted by x: a scan outward from each other node's
    // x stops once the gap in x alone exceeds the best distance found, so
    // the minimum is exact whatever the order of the scan.
    std::vector<int64_t> inside, outside;
    for (int64_t k = 0; k < n; ++k) (label[k] == piece ? inside : outside).push_back(k);
    std::sort(inside.begin(), inside.end(), [&](int64_t a, int64_t b) {
      return xyz[3 * a] < xyz[3 * b] || (xyz[3 * a] == xyz[3 * b] && a < b);
    });
    std::vector<double> x(inside.size());
    for (size_t k = 0; k < inside.size(); ++k) x[k] = xyz[3 * inside[k]];
    double best = std::numeric_limits<double>::infinity();
    auto square = [&](int64_t a, int64_t b) {
      const double d0 = xyz[3 * a] - xyz[3 * b], d1 = xyz[3 * a + 1] - xyz[3 * b + 1],
                   d2 = xyz[3 * a + 2] - xyz[3 * b + 2];
      return (d0 * d0 + d1 * d1) + d2 * d2;
    };
    for (const int64_t o : outside) {
      const double at = xyz[3 * o];
      const auto start = std::lower_bound(x.begin(), x.end(), at) - x.begin();
      for (auto k = start; k < static_cast<std::ptrdiff_t>(x.size()); ++k) {
        const double dx = x[k] - at;
        if (dx * dx > best) break;
        best = std::min(best, square(o, inside[k]));
      }
      for (auto k = start - 1; k >= 0; --k) {
        const double dx = at - x[k];
        if (dx * dx > best) break;
        best = std::min(best, square(o, inside[k]));
      }
    }
    *gap = std::sqrt(best);
    run.release(16 * n);
  });
}
