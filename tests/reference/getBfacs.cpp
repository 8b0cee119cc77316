// Literal getBfacs: one running sum per node, its terms added one by one.
#include "reference/network.hpp"

namespace tolvanex::reference {

void getBfacs(const std::int32_t *nodeCount, const double *sourceMatrix, double *bfactors) {
  const std::int64_t n = *nodeCount;
  const double factor = static_cast<double>(2 * n - 2);
  for (std::int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
      if (j == i) continue;
      sum = sum + (sourceMatrix[j + j * n] - factor * sourceMatrix[i + j * n]);
      for (std::int64_t k = 0; k < n; ++k) {
        if (k == j || k == i) continue;
        sum = sum + sourceMatrix[j + k * n];
      }
    }
    bfactors[i] = bfactors[i] + sum;
  }
}

}  // namespace tolvanex::reference
