// Literal coupling matrix: every pair term through MIJ with A, B and F at
// the same element, the diagonal sum in ascending j.
#include "reference/assembly.hpp"

namespace tolvanex::reference {

void initM(const std::int32_t *firstIndex, const std::int32_t *secondIndex,
           const std::int32_t *order, const std::int32_t *pairCount,
           const std::int32_t *flagMatrix, const double *valueMatrix,
           const double *factorMatrix, const double *weight, const double *scale,
           double *couplingMatrix) {
  const std::int32_t count = *pairCount;
  if (count <= 0) return;
  const std::int32_t n = *order;
  const double w = *weight, s = *scale;
  // P(x, y): flat index x + y * n (32-bit, as MIJ takes it).
  auto P = [&](std::int32_t x, std::int32_t y) {
    const std::int32_t k = x + y * n;
    return MIJ(x, y, k, w, valueMatrix, factorMatrix, flagMatrix[k]);
  };
  for (std::int32_t p = 0; p < count; ++p) {
    const std::int32_t a = firstIndex[p], b = secondIndex[p];
    double total;
    if (a != b) {
      total = -P(a, b) - P(b, a);
    } else {
      if (a == 0)
        total = -10 / s;
      else
        total = 0;
      for (std::int32_t j = 0; j < n; ++j) total = total + (P(a, j) + P(j, a));
    }
    couplingMatrix[a + b * n] = s * total;
    couplingMatrix[b + a * n] = s * total;
  }
}

}  // namespace tolvanex::reference
