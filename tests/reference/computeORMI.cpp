/*
 * Accumulates each pair's unscaled joint-minus-marginal sum over all q codes into scores, then
 * divides the whole matrix by N in a second pass.
 */
#include "reference/coupling.hpp"
#include "reference/coupling_frame.hpp"

namespace tolvanex::reference {

void computeORMI(const std::int32_t *symbols, const std::int32_t *ncol_, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nsymbols, const std::int32_t *logflag) {
  frame::Tables tb(*nsymbols, *nrow);
  const int ncol = *ncol_, q = tb.q, N = tb.N;
  if (ncol <= 0) return;
  const double scale = 1.0 / static_cast<double>(N);
  for (int i = 0; i < ncol; ++i)
    for (int j = i; j < ncol; ++j) {
      tb.count(symbols, i, j);
      double J, Ai, Aj;
      tb.walk(q, N, J, Ai, Aj);
      const double f = (J - Ai) - Aj;
      frame::store(scores, ncol, i, j, f, true);
    }
  // The scaling also covers what scores held on entry: an initial 3 with N = 4 leaves 0.75 in the
  // result, so the matrix must start at zero.
  for (int k = 0; k < ncol * ncol; ++k) {
    scores[k] = scores[k] * scale;
    if (*logflag == 1) scores[k] = std::log(scores[k]);
  }
}

}  // namespace tolvanex::reference
