// computeESMI: mutual information with per-column marginals
// (see frame.hpp and score_kernel.hpp).
#include "tolvanex.h"

#include "coupling/frame.hpp"

extern "C" void computeESMI(const int32_t *symbols, const int32_t *ncol, const int32_t *nrow,
                            double *scores, const int32_t *nexcluded, const int32_t *nsymbols,
                            const int32_t *logflag) noexcept {
  tolvanex::coupling::run(tolvanex::coupling::Method::esmi, symbols, ncol, nrow, scores,
                          nexcluded, nsymbols, logflag);
}
