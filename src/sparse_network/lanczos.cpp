// The lowest non-zero modes by shift-invert Lanczos on the grounded factor.
//
// The operator A = P G P equals H^+ (enm.cpp), so its eigenpairs on range(H)
// are (1/lambda, v) for H's non-zero modes, and the lowest modes are A's
// largest, well separated eigenvalues: Lanczos converges to them in few
// steps. Each step is one solve with the factor and two projections. Every
// new Lanczos vector is projected off the null space and orthogonalised
// (classical Gram-Schmidt, twice) against every earlier one, so the basis
// stays orthonormal to rounding and no spurious copies appear. The start
// vector is fixed: x[p] = 1 + ((p * 7919) mod 101) / 101, projected.
// Every five steps (from k on) the tridiagonal matrix's eigenpairs (LAPACK
// dstev) give the Ritz values theta and the residuals |beta_m s_mi| =
// ||A v - theta v||; the k largest theta are accepted once each residual is
// <= tolerance * theta. (A Krylov method finds one vector per distinct
// eigenvalue in exact arithmetic: exactly repeated eigenvalues, as in
// symmetric assemblies, appear once each only after rounding seeds them.)
#include <algorithm>
#include <cmath>

#include "blas.hpp"  // dstev_
#include "enm.hpp"
#include "normal_modes/sign_rule.hpp"

namespace tolvanex::models::sparse {
namespace {
long long ll(int64_t v) { return static_cast<long long>(v); }
}  // namespace

void Network::lowest_modes(int64_t k, double tolerance, double *values, double *vectors) {
  const int64_t rank = dim_ - nnull_;
  if (k < 1 || k > rank)
    throw Error(TVM_BAD_ARGUMENT, "k: 1 .. %lld modes are expected, got %lld", ll(rank), ll(k));
  if (tolerance == 0) tolerance = 1e-10;
  if (!(tolerance >= 1e-14 && tolerance <= 1e-2))
    throw Error(TVM_BAD_ARGUMENT, "tolerance: 1e-14 .. 1e-2 (or 0) is expected, got %g",
                tolerance);
  if (values == nullptr || vectors == nullptr)
    throw Error(TVM_BAD_ARGUMENT, "eigenvalues, vectors: NULL arrays");
  const int64_t cap = std::min(rank, std::max(4 * k, k + 300));
  const int64_t bytes = lanczos_bytes(k);
  const int64_t budget = run().budget();
  run().estimate(resident_bytes() + bytes + solve_bytes(1) + refactorising_bytes());
  if (budget > 0 && bytes > budget)
    throw Error(TVM_TOO_LARGE, "%lld modes need a Lanczos basis of about %lld bytes, over the "
                "limit of %lld bytes", ll(k), ll(bytes), ll(budget));
  const Held held(run(), bytes);
  std::vector<double> q(static_cast<size_t>((cap + 1) * dim_));
  std::vector<double> alpha, beta;
  std::vector<double> w(static_cast<size_t>(dim_));
  double *q0 = q.data();
  for (int64_t p = 0; p < dim_; ++p) q0[p] = 1.0 + static_cast<double>((p * 7919) % 101) / 101.0;
  project(q0);
  auto normalise = [&](double *v) {
    double s = 0;
    for (int64_t p = 0; p < dim_; ++p) s += v[p] * v[p];
    s = std::sqrt(s);
    for (int64_t p = 0; p < dim_; ++p) v[p] /= s;
    return s;
  };
  normalise(q0);
  std::vector<double> d, e, s, work;
  int64_t m = 0;
  bool converged = false;
  for (;;) {
    double *qj = q.data() + m * dim_;
    apply_grounded_inverse(qj, w.data(), 1);
    project(w.data());
    double a = 0;
    for (int64_t p = 0; p < dim_; ++p) a += qj[p] * w[p];
    alpha.push_back(a);
    for (int pass = 0; pass < 2; ++pass) {
      for (int64_t i = 0; i <= m; ++i) {
        const double *qi = q.data() + i * dim_;
        double c = 0;
        for (int64_t p = 0; p < dim_; ++p) c += qi[p] * w[p];
        for (int64_t p = 0; p < dim_; ++p) w[p] -= c * qi[p];
      }
      project(w.data());
    }
    double b = 0;
    for (int64_t p = 0; p < dim_; ++p) b += w[p] * w[p];
    b = std::sqrt(b);
    ++m;
    const bool breakdown = !(b > 1e-13 * std::fabs(alpha[0])) || m == rank;
    if ((m >= k && (m % 5 == 0 || m == cap)) || breakdown) {
      const int nm = static_cast<int>(m);
      d = alpha;
      e.assign(beta.begin(), beta.end());
      e.resize(static_cast<size_t>(std::max<int64_t>(m, 1)));
      s.resize(static_cast<size_t>(m * m));
      work.resize(static_cast<size_t>(std::max<int64_t>(2 * m - 2, 1)));
      int info = 0;
      dstev_("V", &nm, d.data(), e.data(), s.data(), &nm, work.data(), &info);
      if (info != 0) throw Error(TVM_NUMERICAL, "the tridiagonal eigensolver failed (%d)", info);
      converged = m >= k;
      for (int64_t t = 0; t < k && converged; ++t) {
        const int64_t col = m - 1 - t;
        const double resid = breakdown ? 0.0 : b * std::fabs(s[(m - 1) + m * col]);
        if (!(resid <= tolerance * d[col])) converged = false;
      }
      if (converged) break;
      if (breakdown || m == cap)
        throw Error(TVM_NUMERICAL,
                    "Lanczos did not reach tolerance %g for %lld modes within %lld steps", tolerance,
                    ll(k), ll(m));
    }
    report("lanczos", static_cast<double>(m), static_cast<double>(cap));
    beta.push_back(b);
    double *next = q.data() + m * dim_;
    for (int64_t p = 0; p < dim_; ++p) next[p] = w[p] / b;
  }
  account();  // the solves' CHOLMOD memory, beside the basis
  // Ritz vectors, largest theta first (ascending lambda), signs fixed.
  for (int64_t t = 0; t < k; ++t) {
    const int64_t col = m - 1 - t;
    values[t] = 1.0 / d[col];
    double *v = vectors + t * dim_;
    std::fill(v, v + dim_, 0.0);
    for (int64_t i = 0; i < m; ++i) {
      const double c = s[i + m * col];
      const double *qi = q.data() + i * dim_;
      for (int64_t p = 0; p < dim_; ++p) v[p] += c * qi[p];
    }
    normalise(v);
    modes::fix_sign(dim_, v);  // the dense eigensolver's rule
  }
}

}  // namespace tolvanex::models::sparse
