// Literal versions of the coupling routines: plain loops in the stated order
// of operations, the oracle of the tests and the baseline of the benchmarks.
// They validate nothing, like the routines they describe.
#pragma once

#include <cstdint>

namespace tolvanex::reference {

void computeORMI(const std::int32_t *symbols, const std::int32_t *ncol, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nsymbols, const std::int32_t *logflag);
void computeSUMI(const std::int32_t *symbols, const std::int32_t *ncol, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag);
void computeESMI(const std::int32_t *symbols, const std::int32_t *ncol, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag);
void computeDEMI(const std::int32_t *symbols, const std::int32_t *ncol, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag);

}  // namespace tolvanex::reference
