/*
 * Scores each column pair by summing, over the retained cells, the pair frequency times the log2
 * ratio of that frequency to the product of the two single-column frequencies.
 */
#include "reference/coupling.hpp"
#include "reference/coupling_frame.hpp"

namespace tolvanex::reference {

void computeESMI(const std::int32_t *symbols, const std::int32_t *ncol_, const std::int32_t *nrow,
                 double *scores, const std::int32_t *nexcluded, const std::int32_t *nsymbols,
                 const std::int32_t *logflag) {
  frame::Tables tb(*nsymbols, *nrow);
  const int ncol = *ncol_, q = tb.q, N = tb.N;
  if (ncol <= 0) return;
  const int g = *nexcluded, m = q - g;
  // Counted once per column over all N rows, whatever the partner column holds, so these counts
  // are set against Ni and Nj rather than nprime.
  std::vector<int> C(static_cast<std::size_t>(q) * ncol, 0);
  for (int k = 0; k < ncol; ++k)
    for (int r = 0; r < N; ++r) C[symbols[r + k * N] + k * q] += 1;
  const std::vector<double> &L = tb.L;
  for (int i = 0; i < ncol; ++i)
    for (int j = i; j < ncol; ++j) {
      tb.count(symbols, i, j);
      int Ei = 0, Ej = 0, Eboth = 0;
      if (g >= 1) tb.tallies(g, Ei, Ej, Eboth);
      const int Eeither = Ei + Ej - Eboth;
      const int nprime = N - Eeither, Ni = N - Ei, Nj = N - Ej;
      double total = 0.0;
      int nsum = 0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
          const int n = tb.t(a, b);
          // L[0] is a stored 0, not a logarithm, so empty cells must not reach the formula.
          if (n <= 0) continue;
          nsum = nsum + n;
          const double d =
              ((((L[n] - L[nprime]) - L[C[a + i * q]]) + L[Nj]) - L[C[b + j * q]]) + L[Ni];
          const double w = static_cast<double>(n) / static_cast<double>(nprime);
          total = total + w * d;
        }
      double s;
      // With at most one retained row the score is 0 and no log is taken, even when logflag is 1.
      if (nsum <= 1) {
        s = 0.0;
      } else {
        s = total;
        if (*logflag == 1) s = std::log(total);
      }
      frame::store(scores, ncol, i, j, s, false);
    }
}

}  // namespace tolvanex::reference
