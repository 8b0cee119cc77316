// Literal versions of the coupling-matrix assembly routines: plain loops in
// the stated order, no shortcuts, no input checks. The tests compare the
// library against them bit for bit; the benchmarks time them beside it.
#pragma once

#include <cstdint>

namespace tolvanex::reference {

double MIJ(std::int32_t row, std::int32_t col, std::int32_t flatIndex, double weight,
           const double *valueMatrix, const double *factorMatrix, std::int32_t flag);

void initM(const std::int32_t *firstIndex, const std::int32_t *secondIndex,
           const std::int32_t *order, const std::int32_t *pairCount,
           const std::int32_t *flagMatrix, const double *valueMatrix,
           const double *factorMatrix, const double *weight, const double *scale,
           double *couplingMatrix);

void buildInteract(const std::int32_t *tableIndex, const std::int32_t *order,
                   const double *withinTable, const double *betweenTable,
                   const std::int32_t *tableRows, const std::int32_t *blockLengths,
                   const std::int32_t *blockCount, double *interactMatrix);

}  // namespace tolvanex::reference
