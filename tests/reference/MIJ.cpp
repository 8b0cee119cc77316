// Literal pair term: the three cases tested in order.
#include "reference/assembly.hpp"

namespace tolvanex::reference {

double MIJ(std::int32_t row, std::int32_t col, std::int32_t flatIndex, double weight,
           const double *valueMatrix, const double *factorMatrix, std::int32_t flag) {
  const std::int32_t x = row, y = col, k = flatIndex;
  if (y == x + 1) {
    if (flag == 1) return valueMatrix[k] * weight;
    return 0;
  }
  if (x == y + 1) return 0;
  return (valueMatrix[k] * factorMatrix[k]) * 0.5;
}

}  // namespace tolvanex::reference
