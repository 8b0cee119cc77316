// Literal invHess: upper triangle with the diagonal row by row, positions m
// ascending innermost; each term added to (i, j) and, off the diagonal, to
// (j, i).
#include "reference/network.hpp"

namespace tolvanex::reference {

void invHess(const std::int32_t *order, double *pseudoInverse, const double *leftVectors,
             const std::int32_t *modeList, const double *eigenvalues,
             const std::int32_t *skipCount, const double *rightVectors) {
  const std::int64_t n = *order;
  if (n <= 0) return;
  const std::int64_t s = *skipCount;
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = i; j < n; ++j) {
      for (std::int64_t m = s; m < n; ++m) {
        const std::int64_t k = static_cast<std::int64_t>(modeList[m]) - 1;
        const double t = (leftVectors[i + k * n] * rightVectors[j + k * n]) / eigenvalues[m];
        pseudoInverse[i + j * n] = pseudoInverse[i + j * n] + t;
        if (i != j) pseudoInverse[j + i * n] = pseudoInverse[j + i * n] + t;
      }
    }
  }
}

}  // namespace tolvanex::reference
