// Coupling scores: J'(a,b) = ((J(a,b) - row mean) - column mean) + mean,
// the means over all q states summed in state order, then
// sqrt(sum over b then a, the gap left out, of J'^2). Each column's pairs
// are one work item writing only their own entries.
#include "pseudo_likelihood/scores.hpp"

#include <cmath>
#include <vector>

namespace tolvanex::models::plm {

void coupling_scores(const Layout &m, const double *x, int gap, ThreadPool &pool, double *scores) {
  const int q = m.q;
  pool.run(m.ncol, [&](int64_t i, int) {
    scores[i + i * m.ncol] = 0.0;
    std::vector<double> row(static_cast<size_t>(q)), col(static_cast<size_t>(q));
    for (int64_t j = i + 1; j < m.ncol; ++j) {
      const double *blk = x + m.block(i, j);
      double total = 0.0;
      for (int a = 0; a < q; ++a) {
        double r = 0.0;
        for (int b = 0; b < q; ++b) r += blk[a + b * q];
        row[static_cast<size_t>(a)] = r / q;
      }
      for (int b = 0; b < q; ++b) {
        double c = 0.0;
        for (int a = 0; a < q; ++a) c += blk[a + b * q];
        col[static_cast<size_t>(b)] = c / q;
        total += c;
      }
      const double mean = total / (static_cast<double>(q) * q);
      double sum = 0.0;
      for (int b = 0; b < q; ++b) {
        if (b == gap) continue;
        for (int a = 0; a < q; ++a) {
          if (a == gap) continue;
          const double v = ((blk[a + b * q] - row[static_cast<size_t>(a)]) -
                            col[static_cast<size_t>(b)]) + mean;
          sum += v * v;
        }
      }
      const double score = std::sqrt(sum);
      scores[i + j * m.ncol] = score;
      scores[j + i * m.ncol] = score;
    }
  });
}

}  // namespace tolvanex::models::plm
