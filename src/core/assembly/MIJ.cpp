// MIJ: the pair term of one element, the library's only export that takes
// its arguments by value and returns a value.
#include "tolvanex.h"

#include "assembly/pair_term.hpp"

extern "C" TOLVANEX_API double MIJ(int32_t row, int32_t col, int32_t flatIndex, double weight,
                                   const double *valueMatrix, const double *factorMatrix,
                                   int32_t flag) noexcept {
  return tolvanex::assembly::pair_term(row, col, flatIndex, weight, valueMatrix, factorMatrix,
                                       flag);
}
