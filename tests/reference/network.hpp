// Literal versions of the four contact-network routines: plain loops in the
// stated order, no tiling, no SIMD. They are the oracle that the library is
// compared against bit for bit, and the "literal" line of the benchmarks.
// They validate nothing (bad-input handling is the library's own and is
// tested separately).
#pragma once

#include <cstdint>

namespace tolvanex::reference {

void contactDist(std::int32_t *contactMap, double *diffX, double *diffY, double *diffZ,
                 double *sqDist, const std::int32_t *nodeCount, const double *sqCutoff,
                 const double *xCoords, const double *yCoords, const double *zCoords);

void buildHess(const std::int32_t *nodeCount, const std::int32_t *contactMap, double *hessian,
               const double *springConst, const double *diffX, const double *diffY,
               const double *diffZ, const double *sqDist);

void invHess(const std::int32_t *order, double *pseudoInverse, const double *leftVectors,
             const std::int32_t *modeList, const double *eigenvalues,
             const std::int32_t *skipCount, const double *rightVectors);

void getBfacs(const std::int32_t *nodeCount, const double *sourceMatrix, double *bfactors);

}  // namespace tolvanex::reference
