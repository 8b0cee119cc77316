// What a dense eigendecomposition says about its network: how many zero
// modes it has (the rigidity rule every path shares), its condition number
// and the accuracy that leaves. Every host reads these three from here, so
// a network is rigid or not, and as well conditioned, whichever host asks.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/context.hpp"
#include "tolvanex_models.h"

using namespace tolvanex::models;

namespace {

// The largest magnitude; NaN as soon as one value is NaN, as numpy's and
// R's max give it.
double largest_magnitude(int64_t count, const double *values) {
  double top = -std::numeric_limits<double>::infinity();
  for (int64_t k = 0; k < count; ++k) {
    const double a = std::fabs(values[k]);
    if (std::isnan(a)) return a;
    if (a > top) top = a;
  }
  return top;
}

}  // namespace

extern "C" int tvm_enm_spectrum_summary(int64_t count, const double *eigenvalues,
                                        const double *largest, double tolerance,
                                        tvm_enm_spectrum *summary,
                                        tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    if (count < 0 || (count > 0 && eigenvalues == nullptr) || summary == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "count, eigenvalues, summary: the eigenvalues and a result "
                                    "are expected");
    if (!(tolerance >= 0.0))
      throw Error(TVM_BAD_ARGUMENT, "tolerance: a number >= 0 is expected");
    const double top = largest != nullptr ? *largest : largest_magnitude(count, eigenvalues);
    // <=, so that a matrix of zeros (no spring at all) has only zero modes.
    const double threshold = tolerance * top;
    int64_t zero = 0;
    for (int64_t k = 0; k < count; ++k)
      if (std::fabs(eigenvalues[k]) <= threshold) ++zero;
    // The lowest mode kept follows the zero modes (ascending eigenvalues).
    const double lowest = zero < count ? eigenvalues[zero] : 0.0;
    const double condition = lowest > 0.0 ? top / lowest
                                          : std::numeric_limits<double>::infinity();
    summary->zero_modes = zero;
    summary->largest = top;
    summary->condition = condition;
    summary->accuracy = tvm_accuracy_bound(condition);
  });
}
