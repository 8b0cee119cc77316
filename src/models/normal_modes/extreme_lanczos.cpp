// Lanczos for the largest eigenvalues, as extreme_lanczos.hpp describes.
#include "extreme_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/status.hpp"
#include "sparse_network/blas.hpp"

namespace tolvanex::models::lanczos {

Ritz largest_ritz(int64_t dim, int64_t rank,
                  const std::function<void(const double *, double *)> &apply,
                  const std::function<void(double *)> &project, Stop stop) {
  Ritz out;
  // A space of dimension rank holds no more than rank orthogonal vectors, so more steps could add
  // nothing.
  const int64_t cap = std::min<int64_t>(rank, stop.steps);
  std::vector<double> q(static_cast<size_t>((cap + 1) * dim)), w(static_cast<size_t>(dim));
  double *q0 = q.data();
  // A fixed, uneven pattern between -0.5 and about 0.49 stands in for a random start, so runs
  // repeat exactly.
  for (int64_t p = 0; p < dim; ++p) q0[p] = static_cast<double>((p * 7919) % 101) / 101.0 - 0.5;
  project(q0);
  auto norm = [&](const double *v) {
    double s = 0;
    for (int64_t p = 0; p < dim; ++p) s += v[p] * v[p];
    return std::sqrt(s);
  };
  const double n0 = norm(q0);
  // A start vector that projects to zero, or a NaN norm, returns no values and 0 steps; callers
  // must test for empty, as largest_eigenvalue does.
  if (!(n0 > 0)) return out;
  for (int64_t p = 0; p < dim; ++p) q0[p] /= n0;
  std::vector<double> alpha, beta, d, e, s, work;
  int64_t m = 0;
  double previous = 0;
  for (;;) {
    const double *qj = q.data() + m * dim;
    apply(qj, w.data());
    double a = 0;
    for (int64_t p = 0; p < dim; ++p) a += qj[p] * w[p];
    alpha.push_back(a);
    // Subtracting the components along all earlier vectors also removes the alpha and beta terms,
    // so no separate recurrence is needed. The second pass clears what rounding left behind,
    // without which copies of converged values would appear.
    for (int pass = 0; pass < 2; ++pass) {
      for (int64_t i = 0; i <= m; ++i) {
        const double *qi = q.data() + i * dim;
        double c = 0;
        for (int64_t p = 0; p < dim; ++p) c += qi[p] * w[p];
        for (int64_t p = 0; p < dim; ++p) w[p] -= c * qi[p];
      }
      project(w.data());
    }
    const double b = norm(w.data());
    ++m;
    const int nm = static_cast<int>(m);
    // dstev overwrites its diagonal and off-diagonal, so it gets copies while alpha and beta keep
    // growing. Only m - 1 entries of e carry a beta.
    d = alpha;
    e.assign(beta.begin(), beta.end());
    e.resize(static_cast<size_t>(m));
    s.resize(static_cast<size_t>(m * m));
    work.resize(static_cast<size_t>(std::max<int64_t>(2 * m - 2, 1)));
    int info = 0;
    dstev_("V", &nm, d.data(), e.data(), s.data(), &nm, work.data(), &info);
    if (info != 0) throw Error(TVM_NUMERICAL, "the tridiagonal eigensolver failed (%d)", info);
    // dstev returns ascending values, so the last one is the largest.
    const double theta = d[m - 1];
    // A vanishing b means the space is exhausted and would ruin the division below; the negated
    // test catches NaN too.
    const bool breakdown = !(b > 1e-13 * std::fabs(theta));
    // Converged: a small residual, or a value that no longer moves (a
    // cluster of nearly equal values, where the residual falls slowly but
    // the value is already right to a few digits).
    const bool converged = b * std::fabs(s[(m - 1) + m * (m - 1)]) <= stop.tolerance * theta ||
                           (m >= 6 && theta - previous <= stop.stall * theta);
    previous = theta;
    if (breakdown || converged || m == cap) break;
    beta.push_back(b);
    double *next = q.data() + m * dim;
    for (int64_t p = 0; p < dim; ++p) next[p] = w[p] / b;
  }
  out.steps = m;
  // Reversed, because Ritz promises descending values.
  out.values.assign(d.rbegin(), d.rend());
  out.top.assign(static_cast<size_t>(dim), 0.0);
  for (int64_t i = 0; i < m; ++i) {
    // Column m - 1 of s belongs to theta; its entries weight the Lanczos vectors to give the
    // vector in R^dim, whose sign is left as it falls.
    const double c = s[i + m * (m - 1)];
    const double *qi = q.data() + i * dim;
    for (int64_t p = 0; p < dim; ++p) out.top[p] += c * qi[p];
  }
  return out;
}

}  // namespace tolvanex::models::lanczos
