/*
 * Scores each column pair i <= j as a joint term minus two marginal terms, each a sum of n * (log2
 * n - log2 R) divided by its own row count R.
 */
#include "reference/coupling.hpp"
#include "reference/coupling_frame.hpp"

namespace tolvanex::reference {

void computeDEMI(const std::int32_t *symbols, const std::int32_t *ncol_, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag) {
  frame::Tables tb(*nsymbols, *nrow);
  const int ncol = *ncol_, q = tb.q, N = tb.N;
  if (ncol <= 0) return;
  const int g = *nexcluded, m = q - g;
  const std::vector<double> &L = tb.L;
  for (int i = 0; i < ncol; ++i)
    for (int j = i; j < ncol; ++j) {
      tb.count(symbols, i, j);
      int Ei = 0, Ej = 0, Eboth = 0;
      // When the tallies are not taken, the three counts stay 0 and nprime, Ni and Nj all equal N.
      if (m <= 21 && g >= 1) tb.tallies(g, Ei, Ej, Eboth);
      const int nprime = N - (Ei + Ej - Eboth), Ni = N - Ei, Nj = N - Ej;
      double J = 0.0, Ai = 0.0, Aj = 0.0;
      for (int a = 0; a < m; ++a) {
        int Cia = 0, Cja = 0;
        // The partner code runs over all q codes, so a row excluded only in the other column still
        // counts in this marginal; hence Ni and Nj below, not nprime.
        for (int b = 0; b < q; ++b) {
          Cia += tb.t(a, b);
          Cja += tb.t(b, a);
        }
        for (int b = 0; b < m; ++b) J += frame::h(L, tb.t(a, b), nprime);
        Ai += frame::h(L, Cia, Ni);
        Aj += frame::h(L, Cja, Nj);
      }
      if (Ni > 0) Ai = Ai / static_cast<double>(Ni);
      if (Nj > 0) Aj = Aj / static_cast<double>(Nj);
      if (nprime > 0) J = J / static_cast<double>(nprime);
      double s = (J - Ai) - Aj;
      if (*logflag == 1) s = std::log(s);
      frame::store(scores, ncol, i, j, s, false);
    }
}

}  // namespace tolvanex::reference
