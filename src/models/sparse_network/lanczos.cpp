// The lowest non-zero modes by block shift-invert Lanczos on the grounded
// factor, every copy of a repeated eigenvalue included.
//
// The operator A = P G P equals H^+ (enm.cpp), so its eigenpairs on range(H)
// are (1/lambda, v) for H's non-zero modes, and the lowest modes are A's
// largest, well separated eigenvalues. A Krylov space grown from one vector
// holds one vector per distinct eigenvalue in exact arithmetic: on a
// symmetric shell (an icosahedral capsid's levels have multiplicities 1, 3,
// 4 and 5) a single-vector Lanczos leaves out copies, or finds them only
// when rounding happens to seed them, and puts higher eigenvalues in their
// place, each a true eigenpair. Grown from a block of b vectors, the space
// holds min(b, multiplicity) vectors of every eigenspace, so b = 6 covers
// every level of a symmetric assembly by construction, not by rounding.
//
// The algorithm:
//  - The start block: b = min(6, rank) columns, column c at coordinate p a
//    fixed integer hash of (p, c) in [-1, 1) (no random numbers),
//    projected off the null space and orthonormalised in column order.
//  - A step: W = P G Q_j (one solve of b columns with the factor), the
//    diagonal block A_j = Q_j^T W (symmetrised), then W orthogonalised
//    against every earlier Lanczos vector (classical Gram-Schmidt of all
//    its columns at once, two passes, the null space projected off after
//    each), then each column in turn against the block's earlier new
//    columns (modified Gram-Schmidt, two passes, more with the basis too
//    where a pass keeps less than half the norm); the coefficients on those
//    new columns and the remaining norm form the upper triangular coupling
//    B_j, the unit columns the next block. A column whose remainder is at most 1e-13 of
//    the first block's largest |A_1| entry gets a fresh hashed column in
//    its place (coupling 0), or is dropped when that one vanishes too (the
//    space is exhausted).
//  - The projected matrix T is block tridiagonal (A_j on the diagonal, B_j
//    below it). After every step with at least k vectors, T's eigenpairs
//    (LAPACK dsyev, lower triangle, on one BLAS thread) give the Ritz values
//    theta and the residuals ||B_j s_last|| = ||A v - theta v||, s_last the
//    last block's rows of the Ritz vector; the k largest theta are accepted
//    once each residual is <= tolerance * theta. The basis is capped at
//    min(rank, max(4 k, k + 450)) vectors (a block needs more vectors than
//    one start vector for the same k: K = 60 took 408 on a 600-residue
//    shell).
//  - The multiplicity check: a level with more copies than the block has
//    columns shows exactly b converged copies (within 2 tolerance theta of
//    each other, the residual bound on both); when an accepted level has b
//    or more, the run starts again with a block twice as wide.
//  - The Ritz vectors, largest theta first (ascending lambda), unit length,
//    the dense eigensolver's sign rule.
// Every sum runs in a fixed order (coordinates in index order, basis
// vectors in the order they were made), so the bits do not depend on the
// thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas.hpp"  // dsyev_, BlasThreads
#include "enm.hpp"
#include "normal_modes/sign_rule.hpp"

namespace tolvanex::models::sparse {
namespace {
long long ll(int64_t v) { return static_cast<long long>(v); }

// Column c of a start (or replacement) block at coordinate p: splitmix64's
// finaliser of (p, c), as a double in [-1, 1).
double start_value(int64_t p, int64_t c) {
  uint64_t z = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull +
               static_cast<uint64_t>(c + 1) * 0xD1B54A32D192ED03ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

double dot(int64_t n, const double *x, const double *y) {
  double s = 0;
  for (int64_t p = 0; p < n; ++p) s += x[p] * y[p];
  return s;
}

void subtract(int64_t n, double c, const double *x, double *y) {
  for (int64_t p = 0; p < n; ++p) y[p] -= c * x[p];
}

// T's eigenpairs: ascending values, vectors column-major (dsyev on the lower
// triangle, the workspace from its own query, on one BLAS thread).
void projected_eigenpairs(int64_t m, std::vector<double> &s, std::vector<double> &values) {
  const int nm = static_cast<int>(m);
  values.resize(static_cast<size_t>(m));
  const BlasThreads one(1);
  int info = 0, query = -1;
  double size = 0;
  dsyev_("V", "L", &nm, s.data(), &nm, values.data(), &size, &query, &info);
  const int lwork = std::max(static_cast<int>(size), 3 * nm);
  std::vector<double> work(static_cast<size_t>(lwork));
  if (info == 0) dsyev_("V", "L", &nm, s.data(), &nm, values.data(), work.data(), &lwork, &info);
  if (info != 0) throw Error(TVM_NUMERICAL, "the projected eigensolver failed (%d)", info);
}

// One block Lanczos run with a block of `width` columns, as the file's
// comment describes. The operator and the null-space projection come from
// the network.
template <class Apply, class Project>
class BlockLanczos {
 public:
  BlockLanczos(int64_t dim, int64_t rank, int64_t cap, int64_t width, Apply apply,
               Project project)
      : n_(dim), rank_(rank), cap_(cap), width_(width), apply_(apply), project_(project),
        q_(static_cast<size_t>(cap * dim)), w_(static_cast<size_t>(width * dim)),
        t_(static_cast<size_t>(cap * cap), 0.0) {}

  // Returns false when an accepted level fills the block (run again wider).
  template <class Report>
  bool run(int64_t k, double tolerance, Report report) {
    start_block();
    for (;;) {
      const int64_t width = last_width_;
      apply_(q_.data() + first_ * n_, w_.data(), width);
      for (int64_t c = 0; c < width; ++c) project_(w_.data() + c * n_);
      diagonal_block(width);
      const int64_t m = first_ + width;
      const int64_t kept = next_block(m, width);
      if (m >= k && converged(m, width, kept, k, tolerance)) return !fills_block(m, k, tolerance);
      if (kept == 0 || m + kept > cap_)
        throw Error(TVM_NUMERICAL,
                    "Lanczos did not reach tolerance %g for %lld modes within %lld vectors",
                    tolerance, ll(k), ll(m));
      std::copy(w_.begin(), w_.begin() + kept * n_, q_.begin() + m * n_);
      for (int64_t r = 0; r < kept; ++r)
        for (int64_t c = 0; c < width; ++c) {
          const double v = coupling_[r + width_ * c];
          t_[(m + r) + cap_ * (first_ + c)] = v;
          t_[(first_ + c) + cap_ * (m + r)] = v;
        }
      first_ = m;
      last_width_ = kept;
      report(static_cast<double>(m + kept), static_cast<double>(cap_));
    }
  }

  // The k Ritz pairs, largest theta first, into values / vectors.
  void ritz_pairs(int64_t k, double *values, double *vectors) const {
    for (int64_t t = 0; t < k; ++t) {
      const int64_t col = m_ - 1 - t;
      values[t] = 1.0 / theta_[static_cast<size_t>(col)];
      double *v = vectors + t * n_;
      std::fill(v, v + n_, 0.0);
      for (int64_t i = 0; i < m_; ++i) {
        const double c = s_[static_cast<size_t>(i + m_ * col)];
        const double *qi = q_.data() + i * n_;
        for (int64_t p = 0; p < n_; ++p) v[p] += c * qi[p];
      }
      const double norm = std::sqrt(dot(n_, v, v));
      for (int64_t p = 0; p < n_; ++p) v[p] /= norm;
      modes::fix_sign(n_, v);  // the dense eigensolver's rule
    }
  }

 private:
  void start_block() {
    const int64_t width = std::min(width_, cap_);
    for (int64_t c = 0; c < width; ++c) {
      double *x = w_.data() + c * n_;
      for (int64_t p = 0; p < n_; ++p) x[p] = start_value(p, c);
      project_(x);
    }
    coupling_.assign(static_cast<size_t>(width_ * width_), 0.0);
    scale_ = 0;  // no vanishing test against the operator's scale yet
    const int64_t kept = orthonormalise(0, width);
    if (kept == 0) throw Error(TVM_NUMERICAL, "the Lanczos start block vanished");
    std::copy(w_.begin(), w_.begin() + kept * n_, q_.begin());
    first_ = 0;
    last_width_ = kept;
  }

  // A_j = Q_j^T W, symmetrised, into T's diagonal block; the first block
  // sets the scale a vanishing column is judged against.
  void diagonal_block(int64_t width) {
    for (int64_t c = 0; c < width; ++c)
      for (int64_t r = 0; r < width; ++r) {
        const double a = dot(n_, q_.data() + (first_ + r) * n_, w_.data() + c * n_);
        t_[(first_ + r) + cap_ * (first_ + c)] = a;
      }
    for (int64_t c = 0; c < width; ++c)
      for (int64_t r = c + 1; r < width; ++r) {
        double &lower = t_[(first_ + r) + cap_ * (first_ + c)];
        double &upper = t_[(first_ + c) + cap_ * (first_ + r)];
        const double a = 0.5 * (lower + upper);
        lower = a;
        upper = a;
      }
    if (first_ == 0)
      for (int64_t c = 0; c < width; ++c)
        scale_ = std::max(scale_, std::fabs(t_[c + cap_ * c]));
  }

  // W's columns orthogonalised against the m basis vectors and one another;
  // returns how many new unit columns there are (the next block, at the
  // front of W), the coupling B_j in coupling_.
  int64_t next_block(int64_t m, int64_t width) {
    coupling_.assign(static_cast<size_t>(width_ * width_), 0.0);
    against_basis(m, width);
    return orthonormalise(m, width);
  }

  // Two passes of classical Gram-Schmidt of W's columns against the m basis
  // vectors, the null space projected off after each: every coefficient a
  // sum in coordinate order, every element's subtractions in basis order
  // (each basis vector read once a pass for all the columns).
  void against_basis(int64_t m, int64_t columns) {
    std::vector<double> h(static_cast<size_t>(m * columns)), sum(static_cast<size_t>(columns));
    for (int pass = 0; pass < 2; ++pass) {
      for (int64_t i = 0; i < m; ++i) {
        const double *qi = q_.data() + i * n_;
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int64_t p = 0; p < n_; ++p)
          for (int64_t c = 0; c < columns; ++c) sum[c] += qi[p] * w_[c * n_ + p];
        std::copy(sum.begin(), sum.end(), h.begin() + i * columns);
      }
      for (int64_t i = 0; i < m; ++i)
        for (int64_t c = 0; c < columns; ++c)
          subtract(n_, h[i * columns + c], q_.data() + i * n_, w_.data() + c * n_);
      for (int64_t c = 0; c < columns; ++c) project_(w_.data() + c * n_);
    }
  }

  // One pass of modified Gram-Schmidt of x against the first m basis
  // vectors (m may be 0) and the kept new columns, the coefficients on the
  // new ones summed into coupling column c (none for c < 0), then the null
  // space projected off; returns the norm left.
  double sweep(int64_t m, int64_t kept, double *x, int64_t c) {
    for (int64_t i = 0; i < m; ++i) {
      const double *qi = q_.data() + i * n_;
      subtract(n_, dot(n_, qi, x), qi, x);
    }
    for (int64_t r = 0; r < kept; ++r) {
      const double *wr = w_.data() + r * n_;
      const double h = dot(n_, wr, x);
      if (c >= 0) coupling_[r + width_ * c] += h;
      subtract(n_, h, wr, x);
    }
    project_(x);
    return std::sqrt(dot(n_, x, x));
  }

  // Column c of W (already off the basis) against the block's kept new
  // columns: two passes, and where a pass leaves less than half of the
  // norm it began with, further passes against the basis too (twice is
  // enough once a pass keeps half), so that a small remainder stays
  // orthogonal to everything.
  double orthogonalise(int64_t m, int64_t kept, double *x, int64_t c) {
    double before = std::sqrt(dot(n_, x, x));
    double norm = before;
    for (int pass = 0; pass < 4; ++pass) {
      norm = sweep(pass < 2 ? 0 : m, kept, x, c);
      if (pass >= 1 && norm >= 0.5 * before) break;
      if (!(norm > 0)) break;
      before = norm;
    }
    return norm;
  }

  int64_t orthonormalise(int64_t m, int64_t columns) {
    std::vector<double> x(static_cast<size_t>(n_));
    int64_t kept = 0;
    for (int64_t c = 0; c < columns; ++c) {
      std::copy(w_.begin() + c * n_, w_.begin() + (c + 1) * n_, x.begin());
      double norm = orthogonalise(m, kept, x.data(), c);
      if (norm > 1e-13 * scale_ && norm > 0) {
        coupling_[kept + width_ * c] = norm;
      } else {
        // Nothing of this column is left: a fresh column in its place keeps
        // the block its width (coupling 0), unless the space is exhausted.
        const int64_t seed = width_ + m + c;
        for (int64_t p = 0; p < n_; ++p) x[p] = start_value(p, seed);
        project_(x.data());
        const double start = std::sqrt(dot(n_, x.data(), x.data()));
        for (int pass = 0; pass < 2; ++pass) norm = sweep(m, kept, x.data(), -1);
        if (!(norm > 1e-8 * start)) continue;
      }
      double *out = w_.data() + kept * n_;
      for (int64_t p = 0; p < n_; ++p) out[p] = x[static_cast<size_t>(p)] / norm;
      ++kept;
    }
    return kept;
  }

  // T's eigenpairs on the m vectors; the residual of Ritz value i is
  // ||B_j s_last||, 0 once the space is exhausted.
  void solve_projected(int64_t m, int64_t width, int64_t kept) {
    s_.resize(static_cast<size_t>(m * m));
    for (int64_t c = 0; c < m; ++c)
      for (int64_t r = 0; r < m; ++r) s_[static_cast<size_t>(r + m * c)] = t_[r + cap_ * c];
    projected_eigenpairs(m, s_, theta_);
    residual_.assign(static_cast<size_t>(m), 0.0);
    for (int64_t i = 0; i < m; ++i) {
      double sum = 0;
      for (int64_t r = 0; r < kept; ++r) {
        double e = 0;
        for (int64_t c = r; c < width; ++c)
          e += coupling_[r + width_ * c] * s_[static_cast<size_t>((first_ + c) + m * i)];
        sum += e * e;
      }
      residual_[static_cast<size_t>(i)] = std::sqrt(sum);
    }
    m_ = m;
  }

  bool converged(int64_t m, int64_t width, int64_t kept, int64_t k, double tolerance) {
    solve_projected(m, width, kept);
    for (int64_t t = 0; t < k; ++t) {
      const size_t col = static_cast<size_t>(m - 1 - t);
      if (!(residual_[col] <= tolerance * theta_[col])) return false;
    }
    return true;
  }

  // Whether an accepted level has as many converged copies as the block
  // has columns (it may then have more); never when the block or the basis
  // spans the whole space.
  bool fills_block(int64_t m, int64_t k, double tolerance) const {
    if (width_ >= rank_ || m >= rank_) return false;
    for (int64_t t = 0; t < k; ++t) {
      const double level = theta_[static_cast<size_t>(m - 1 - t)];
      int64_t copies = 0;
      for (int64_t i = 0; i < m; ++i) {
        const double v = theta_[static_cast<size_t>(i)];
        if (std::fabs(v - level) <= 2 * tolerance * level &&
            residual_[static_cast<size_t>(i)] <= tolerance * v)
          ++copies;
      }
      if (copies >= width_) return true;
    }
    return false;
  }

  int64_t n_, rank_, cap_, width_;
  Apply apply_;
  Project project_;
  std::vector<double> q_, w_, t_, coupling_, s_, theta_, residual_;
  double scale_ = 0;
  int64_t first_ = 0, last_width_ = 0, m_ = 0;
};
}  // namespace

int64_t lanczos_cap(int64_t rank, int64_t k) { return std::min(rank, std::max(4 * k, k + 450)); }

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
  const int64_t cap = lanczos_cap(rank, k);
  auto apply = [this](const double *x, double *y, int64_t ncols) {
    apply_grounded_inverse(x, y, ncols);
  };
  auto project_off = [this](double *x) { project(x); };
  auto progress = [this](double done, double total) { report("lanczos", done, total); };
  for (int64_t width = std::min(kModesBlock, rank);; width = std::min(2 * width, rank)) {
    const int64_t bytes = lanczos_bytes(k, width);
    // Refused on the basis itself; the estimate then states the whole run.
    run().refuse_if_over_budget(
        bytes, ("the Lanczos basis of " + std::to_string(k) + (k == 1 ? " mode" : " modes"))
                   .c_str());
    run().estimate(resident_bytes() + bytes + refactorising_bytes());
    // The block solve's memory is CHOLMOD's, measured after the run.
    const Held held(run(), bytes - solve_bytes(width));
    BlockLanczos lanczos(dim_, rank, std::max(cap, width), width, apply, project_off);
    if (lanczos.run(k, tolerance, progress)) {
      account();  // the solves' CHOLMOD memory, beside the basis
      lanczos.ritz_pairs(k, values, vectors);
      return;
    }
  }
}

}  // namespace tolvanex::models::sparse
