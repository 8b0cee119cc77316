// computeORMI: mutual information over all rows and codes, added to the
// caller's matrix and scaled by 1/N (see frame.hpp and score_kernel.hpp).
#include "tolvanex.h"

#include "coupling/frame.hpp"

extern "C" void computeORMI(const int32_t *symbols, const int32_t *ncol, const int32_t *nrow,
                            double *scores, const int32_t *nsymbols,
                            const int32_t *logflag) noexcept {
  tolvanex::coupling::run(tolvanex::coupling::Method::ormi, symbols, ncol, nrow, scores, nullptr,
                          nsymbols, logflag);
}
