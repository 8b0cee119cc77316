// Literal interaction matrix: block by block, every row of every covered
// column tested for membership of the block.
#include "reference/assembly.hpp"

namespace tolvanex::reference {

void buildInteract(const std::int32_t *tableIndex, const std::int32_t *order,
                   const double *withinTable, const double *betweenTable,
                   const std::int32_t *tableRows, const std::int32_t *blockLengths,
                   const std::int32_t *blockCount, double *interactMatrix) {
  const std::int32_t count = *blockCount;
  if (count <= 0) return;
  const std::int32_t N = *order, R = *tableRows;
  // Blocks lie end to end from column 0, so start is the running sum of the lengths: lengths 1 and
  // 3 cover columns [0, 1) and [1, 4). Columns past the last block keep what the caller had there.
  std::int32_t start = 0;
  for (std::int32_t t = 0; t < count; ++t) {
    const std::int32_t end = start + blockLengths[t];
    if (start < end) {
      for (std::int32_t c = start; c < end; ++c) {
        for (std::int32_t r = 0; r < N; ++r) {
          // Column c is already inside the block, so testing the row alone decides between the two
          // tables.
          const double *Y = (start <= r && r < end) ? withinTable : betweenTable;
          interactMatrix[r + static_cast<std::int64_t>(c) * N] =
              Y[tableIndex[r] + static_cast<std::int64_t>(tableIndex[c]) * R];
        }
      }
    }
    start = end;
  }
}

}  // namespace tolvanex::reference
