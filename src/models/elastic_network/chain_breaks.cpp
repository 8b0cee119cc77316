// Where a chain of C-alpha atoms is broken: consecutive atoms of one chain
// farther apart than a peptide bond allows. Both hosts' structure readers
// report these gaps, so the step distance is computed once, in one order.
#include <cmath>
#include <cstdint>

#include "common/context.hpp"
#include "tolvanex_models.h"

using namespace tolvanex::models;

extern "C" int tvm_enm_chain_breaks(int64_t n, const double *xyz, const int32_t *chain,
                                    double distance, int64_t *breaks, double *steps,
                                    int64_t *count, tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    if (n < 0 || (n > 0 && xyz == nullptr) || breaks == nullptr || steps == nullptr ||
        count == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "n, xyz, breaks, steps, count: the atoms and the results "
                                    "are expected");
    *count = 0;
    for (int64_t k = 0; k + 1 < n; ++k) {
      if (chain != nullptr && chain[k] != chain[k + 1]) continue;
      const double *a = xyz + 3 * k, *b = a + 3;
      const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
      const double step = std::sqrt((dx * dx + dy * dy) + dz * dz);
      if (step > distance) {
        breaks[*count] = k;
        steps[*count] = step;
        ++*count;
      }
    }
  });
}
