/*
 * Scores each column pair only from rows where both codes are retained, so the joint and both
 * marginal terms share the one row count nprime.
 */
#include "reference/coupling.hpp"
#include "reference/coupling_frame.hpp"

namespace tolvanex::reference {

void computeSUMI(const std::int32_t *symbols, const std::int32_t *ncol_, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag) {
  frame::Tables tb(*nsymbols, *nrow);
  const int ncol = *ncol_, q = tb.q, N = tb.N;
  if (ncol <= 0) return;
  const int g = *nexcluded, m = q - g;
  for (int i = 0; i < ncol; ++i)
    for (int j = i; j < ncol; ++j) {
      tb.count(symbols, i, j);
      int Ei, Ej, Eboth;
      tb.tallies(g, Ei, Ej, Eboth);
      // Rows excluded in both columns were tallied twice: N = 10, Ei = 3, Ej = 2 and Eboth = 1
      // leave 10 - 4 = 6.
      const int nprime = N - (Ei + Ej - Eboth);
      double J, Ai, Aj;
      tb.walk(m, nprime, J, Ai, Aj);
      double s;
      // No retained row gives 0 and skips both the divisions and the log.
      if (nprime == 0) {
        s = 0.0;
      } else {
        const double n = static_cast<double>(nprime);
        s = (J / n - Ai / n) - Aj / n;
        if (*logflag == 1) s = std::log(s);
      }
      frame::store(scores, ncol, i, j, s, false);
    }
}

}  // namespace tolvanex::reference
