// Pseudo-likelihood Potts models of an alignment: the symmetric
// pseudo-likelihood over every column, minimised by L-BFGS, and the coupling
// scores of the fit. The contract (objective, order of every sum, stopping
// rule) is stated in include/tolvanex_models.h.
//
// Parallel layout. The objective is a sum over columns i of the conditional
// -log P(x_i | x_\i), so each column is one work item: it reads the fields
// h_i and the couplings J_ij of its own row, and its gradient touches h_i
// and the pair blocks (i, j). A pair block receives exactly two
// contributions, from conditional i and from conditional j, added under the
// pair's own lock: the first stored, the second added to it, and addition of
// two doubles is commutative, so which conditional comes first never changes
// a bit. Every other sum (the objective over columns, the dot products and
// norms of L-BFGS) runs over fixed chunks whose partial sums are added in
// chunk order. Nothing depends on the thread count and no thread keeps a copy
// of the gradient: the per-thread memory is one row of blocks, 2 L q qp
// doubles.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/cpu.hpp"
#include "common/scratch.hpp"
#include "common/size_format.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "pseudo_likelihood/kernel.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::plm {
namespace {

// Elements per chunk of the vector passes: large enough that the pass is not
// dominated by handing out chunks, small enough to spread over the threads.
constexpr int64_t kChunk = int64_t{1} << 15;
constexpr int kMaxHistory = 64;
constexpr int kMaxParts = 4;
// Line search: sufficient decrease and curvature constants of the weak Wolfe
// conditions, and the evaluations one search may take.
constexpr double kArmijo = 1e-4;
constexpr double kCurvature = 0.9;
constexpr int kMaxLineSearch = 40;

// Where each parameter lives. h_i(a) at a + i q; the block of pair i < j
// (pairs in row order: (0,1), (0,2), ..., (1,2), ...) at fields + p q^2,
// J_ij(a, b) at a + b q inside it (a the state of i, b the state of j).
struct Layout {
  int64_t nrow = 0, ncol = 0;
  int q = 0, qp = 0;
  int64_t pairs = 0, fields = 0, params = 0;

  Layout(int64_t nrow_, int64_t ncol_, int q_) : nrow(nrow_), ncol(ncol_), q(q_) {
    qp = (q + 3) / 4 * 4;
    pairs = ncol * (ncol - 1) / 2;
    fields = ncol * q;
    params = fields + pairs * q * q;
  }
  int64_t pair(int64_t i, int64_t j) const { return i * ncol - i * (i + 1) / 2 + (j - i - 1); }
  int64_t block(int64_t i, int64_t j) const { return fields + pair(i, j) * q * q; }
  int64_t row_doubles() const { return ncol * q * qp; }
};

double memory_bytes(const Layout &m, int threads, int history) {
  const double vectors = (3.0 + 2.0 * history) * static_cast<double>(m.params) * 8.0;
  const double rows = 2.0 * threads * static_cast<double>(m.row_doubles()) * 8.0;
  const double codes = static_cast<double>(m.nrow) * static_cast<double>(m.ncol) * 4.0;
  const double locks = 2.0 * static_cast<double>(m.pairs);
  const double tiles = 2.0 * threads * static_cast<double>(kSequences * m.qp) * 8.0;
  const double small = 8.0 * (3.0 * static_cast<double>(m.nrow) + static_cast<double>(m.ncol) +
                              kMaxParts * static_cast<double>(m.params / kChunk + 1));
  return vectors + rows + 2.0 * codes + tiles + locks + small;
}

// A vector of n doubles that reports failure as TVM_OUT_OF_MEMORY.
struct Vector {
  tolvanex::Scratch<double> data;
  Vector() = default;
  explicit Vector(int64_t n) : data(static_cast<size_t>(n)) {
    if (!data) throw Error(TVM_OUT_OF_MEMORY, "out of memory: %s for one vector of the fit",
                           format_size(static_cast<double>(n) * 8.0).c_str());
  }
  double *get() const { return data.get(); }
};

// Everything one fit reads and the scratch it reuses.
class Fit {
 public:
  Fit(const Layout &m, const int32_t *codes, const double *weights, double lambda_h,
      double lambda_j, ThreadPool &pool, Isa isa)
      : m_(m), lambda_h_(lambda_h), lambda_j_(lambda_j), pool_(pool), isa_(isa),
        column_f_(static_cast<size_t>(m.ncol)),
        partial_(static_cast<size_t>(chunks(m.params) * kMaxParts)),
        locks_(std::make_unique<std::atomic<unsigned char>[]>(
            static_cast<size_t>(std::max<int64_t>(m.pairs, 1)))),
        visits_(static_cast<size_t>(m.pairs), 0) {
    for (int64_t p = 0; p < m.pairs; ++p) locks_[static_cast<size_t>(p)].store(0);
    // Sequences of weight 0 take no part in any sum: they are left out.
    for (int64_t n = 0; n < m.nrow; ++n)
      if (weights[n] != 0.0) rows_in_.push_back(n);
    active_ = static_cast<int64_t>(rows_in_.size());
    weights_.resize(rows_in_.size());
    idx_.resize(static_cast<size_t>(active_ * m.ncol));
    codes_.resize(static_cast<size_t>(active_ * m.ncol));
    for (int64_t k = 0; k < active_; ++k) {
      const int64_t n = rows_in_[static_cast<size_t>(k)];
      weights_[static_cast<size_t>(k)] = weights[n];
      for (int64_t j = 0; j < m.ncol; ++j) {
        const int32_t c = codes[n + j * m.nrow];
        codes_[static_cast<size_t>(k + j * active_)] = c;
        idx_[static_cast<size_t>(k * m.ncol + j)] = static_cast<int32_t>((j * m.q + c) * m.qp);
      }
    }
    for (int t = 0; t < pool.size(); ++t) {
      rows_.emplace_back(m.row_doubles());
      grads_.emplace_back(m.row_doubles());
      tiles_.emplace_back(2 * kSequences * m.qp);
      std::memset(rows_.back().get(), 0, static_cast<size_t>(m.row_doubles()) * 8);
      std::memset(grads_.back().get(), 0, static_cast<size_t>(m.row_doubles()) * 8);
    }
  }

  // Weighted state counts of column i, in row order.
  void counts(int64_t i, double *c) const {
    for (int a = 0; a < m_.q; ++a) c[a] = 0.0;
    for (int64_t k = 0; k < active_; ++k)
      c[codes_[static_cast<size_t>(k + i * active_)]] += weights_[static_cast<size_t>(k)];
  }

  static int64_t chunks(int64_t n) { return (n + kChunk - 1) / kChunk; }

  // sum over chunks, in chunk order, of part(lo, hi) over [0, n).
  template <class Part>
  double reduce(int64_t n, Part &&part) {
    return reduce<1>(n, [&](int64_t lo, int64_t hi, double *out) { out[0] = part(lo, hi); })[0];
  }

  // K sums at once: part(lo, hi, out) writes its chunk's K partial sums.
  template <int K, class Part>
  std::array<double, K> reduce(int64_t n, Part &&part) {
    static_assert(K <= kMaxParts);
    const int64_t c = chunks(n);
    pool_.run(c, [&](int64_t k, int) {
      const int64_t lo = k * kChunk, hi = std::min(n, lo + kChunk);
      part(lo, hi, partial_.data() + k * K);
    });
    std::array<double, K> sum{};
    for (int64_t k = 0; k < c; ++k)
      for (int r = 0; r < K; ++r) sum[static_cast<size_t>(r)] += partial_[static_cast<size_t>(k * K + r)];
    return sum;
  }

  // for_each(lo, hi) over the chunks of [0, n): element-wise passes.
  template <class Part>
  void each(int64_t n, Part &&part) {
    pool_.run(chunks(n), [&](int64_t k, int) {
      const int64_t lo = k * kChunk, hi = std::min(n, lo + kChunk);
      part(lo, hi);
    });
  }

  // The objective at x, and its gradient into g (every entry assigned).
  double evaluate(const double *x, double *g) {
    pool_.run(m_.ncol, [&](int64_t i, int slot) { column(i, slot, x, g); });
    double f = 0.0;
    for (int64_t i = 0; i < m_.ncol; ++i) f += column_f_[static_cast<size_t>(i)];
    double hh = 0.0;
    for (int64_t k = 0; k < m_.fields; ++k) hh += x[k] * x[k];
    const double *J = x + m_.fields;
    const double jj = reduce(m_.params - m_.fields, [&](int64_t lo, int64_t hi) {
      double s = 0.0;
      for (int64_t k = lo; k < hi; ++k) s += J[k] * J[k];
      return s;
    });
    return (f + lambda_h_ * hh) + lambda_j_ * jj;
  }

  ThreadPool &pool() { return pool_; }

 private:
  void column(int64_t i, int slot, const double *x, double *g) {
    if (m_.q == 21 && m_.qp == 24) column_fixed<21, 24>(i, slot, x, g);
    else column_fixed<0, 0>(i, slot, x, g);
  }

  // Q, QP: the states and the padded width when known at compile time (0:
  // read from the layout), so that the block copies unroll.
  template <int Q, int QP>
  void column_fixed(int64_t i, int slot, const double *x, double *g) {
    const int q = Q > 0 ? Q : m_.q, qp = QP > 0 ? QP : m_.qp;
    const int64_t ncol = m_.ncol;
    double *W = rows_[static_cast<size_t>(slot)].get();
    double *G = grads_[static_cast<size_t>(slot)].get();
    // Row i of the couplings, J_ij(., b) as contiguous rows; block i zero.
    for (int64_t j = 0; j < ncol; ++j) {
      double *__restrict Wj = W + j * q * qp;
      if (j == i) {
        for (int k = 0; k < q * qp; ++k) Wj[k] = 0.0;
      } else if (j > i) {
        const double *__restrict blk = x + m_.block(i, j);
        for (int b = 0; b < q; ++b)
          for (int a = 0; a < q; ++a) Wj[b * qp + a] = blk[a + b * q];
      } else {
        const double *__restrict blk = x + m_.block(j, i);
        for (int a = 0; a < q; ++a)
          for (int b = 0; b < q; ++b) Wj[b * qp + a] = blk[b + a * q];
      }
    }
    alignas(64) double gh[kMaxWidth] = {};
    double *tile = tiles_[static_cast<size_t>(slot)].get();
    const Sweep sweep{active_, ncol, q, qp, idx_.data(), codes_.data() + i * active_,
                      weights_.data(), x + i * q, W, G, gh, tile, tile + kSequences * qp};
    // The AVX2 sweep exists only where the build compiles it.
#if defined(TOLVANEX_HAVE_AVX2)
    column_f_[static_cast<size_t>(i)] =
        isa_ == Isa::avx2 ? sweep_avx2(sweep) : sweep_baseline(sweep);
#else
    column_f_[static_cast<size_t>(i)] = sweep_baseline(sweep);
#endif
    const double two_h = 2.0 * lambda_h_, two_j = 2.0 * lambda_j_;
    for (int a = 0; a < q; ++a) g[i * q + a] = gh[a] + two_h * x[i * q + a];
    // Hand the pair contributions over, clearing G for the next column. In
    // G's block j, row r is the state of j and lane a the state of i.
    for (int64_t j = 0; j < ncol; ++j) {
      double *__restrict Gj = G + j * q * qp;
      if (j == i) {
        for (int k = 0; k < q * qp; ++k) Gj[k] = 0.0;
        continue;
      }
      const int64_t p = j > i ? m_.pair(i, j) : m_.pair(j, i);
      const int64_t base = fields_ + p * q * q;
      double *__restrict target = g + base;
      const double *__restrict own = x + base;
      lock(p);
      unsigned char &seen = visits_[static_cast<size_t>(p)];
      const bool first = seen == 0;
      seen = first ? 1 : 0;
      // Block (i, j), i < j: J(a, r) at a + r q; block (j, i): J(r, a) at r + a q.
      if (j > i) {
        if (first) {
          for (int r = 0; r < q; ++r)
            for (int a = 0; a < q; ++a) target[a + r * q] = Gj[r * qp + a];
        } else {
          for (int r = 0; r < q; ++r)
            for (int a = 0; a < q; ++a) {
              const int k = a + r * q;
              target[k] = (target[k] + Gj[r * qp + a]) + two_j * own[k];
            }
        }
      } else {
        if (first) {
          for (int a = 0; a < q; ++a)
            for (int r = 0; r < q; ++r) target[r + a * q] = Gj[r * qp + a];
        } else {
          for (int a = 0; a < q; ++a)
            for (int r = 0; r < q; ++r) {
              const int k = r + a * q;
              target[k] = (target[k] + Gj[r * qp + a]) + two_j * own[k];
            }
        }
      }
      unlock(p);
      for (int k = 0; k < q * qp; ++k) Gj[k] = 0.0;
    }
  }

  void lock(int64_t p) {
    auto &l = locks_[static_cast<size_t>(p)];
    unsigned char expected = 0;
    while (!l.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  void unlock(int64_t p) { locks_[static_cast<size_t>(p)].store(0, std::memory_order_release); }

  const Layout &m_;
  int64_t fields_ = m_.fields;
  double lambda_h_, lambda_j_;
  ThreadPool &pool_;
  Isa isa_;
  std::vector<int64_t> rows_in_;   // the sequences of non-zero weight
  int64_t active_ = 0;
  std::vector<double> weights_;    // their weights
  std::vector<int32_t> codes_;     // their codes, column-major
  std::vector<int32_t> idx_;
  std::vector<double> column_f_, partial_;
  std::unique_ptr<std::atomic<unsigned char>[]> locks_;
  std::vector<unsigned char> visits_;  // per pair: 1 after the first of its two contributions
  std::vector<Vector> rows_, grads_, tiles_;
};

struct Outcome {
  double objective = 0.0, gradient_norm = 0.0;
  int32_t iterations = 0;
  bool converged = false;
};

// The starting point: couplings 0, fields the log of each column's state
// frequencies with one pseudo-sequence spread evenly over the states,
// f_i(a) = (c_i(a) + 1/q) / (Meff + 1), shifted to mean 0 over the states
// (the fields of the independent-column model, which the fit then corrects).
void start(Fit &fit, const Layout &m, double *x) {
  fit.each(m.params, [&](int64_t lo, int64_t hi) {
    for (int64_t e = lo; e < hi; ++e) x[e] = 0.0;
  });
  std::vector<double> c(static_cast<size_t>(m.q));
  for (int64_t i = 0; i < m.ncol; ++i) {
    fit.counts(i, c.data());
    double meff = 0.0;
    for (int a = 0; a < m.q; ++a) meff += c[static_cast<size_t>(a)];
    double mean = 0.0;
    for (int a = 0; a < m.q; ++a) {
      const double f = (c[static_cast<size_t>(a)] + 1.0 / m.q) / (meff + 1.0);
      x[i * m.q + a] = std::log(f);
      mean += x[i * m.q + a];
    }
    mean /= m.q;
    for (int a = 0; a < m.q; ++a) x[i * m.q + a] -= mean;
  }
}

// L-BFGS from `start` with `history` correction pairs; weak Wolfe line
// search by bisection and doubling from the unit step (1 / ||g|| on the first
// iteration and after a reset). Stops when ||g|| <= tolerance ||g_0|| (g_0
// the gradient at the start), after max_iterations, or when the line search
// finds no acceptable step. The passes over the vectors are fused so that
// each iteration streams the history twice and little else.
Outcome minimise(Fit &fit, const Layout &m, double tolerance, int32_t max_iterations, int history,
                 const Progress &progress, double *x) {
  const int64_t n = m.params;
  Vector g(n), d(n);
  std::vector<Vector> s, y;
  for (int k = 0; k < history; ++k) {
    s.emplace_back(n);
    y.emplace_back(n);
  }
  std::vector<double> rho(static_cast<size_t>(history)), alpha(static_cast<size_t>(history));
  int stored = 0, newest = -1;  // pairs in the ring, and the newest one's slot
  double gamma = 1.0;
  auto S_of = [&](int slot) { return s[static_cast<size_t>(slot)].get(); };
  auto Y_of = [&](int slot) { return y[static_cast<size_t>(slot)].get(); };
  auto slot_of = [&](int age) { return (newest - age + history) % history; };  // age 0: newest

  start(fit, m, x);
  double *X = x, *G = g.get(), *D = d.get();
  Outcome out;
  double f = fit.evaluate(X, G);
  double gnorm = std::sqrt(fit.reduce(n, [&](int64_t lo, int64_t hi) {
    double t = 0.0;
    for (int64_t e = lo; e < hi; ++e) t += G[e] * G[e];
    return t;
  }));
  const double goal = tolerance * gnorm;
  char stage[160];
  for (;;) {
    out.objective = f;
    out.gradient_norm = gnorm;
    if (gnorm <= goal) {
      out.converged = true;
      return out;
    }
    if (out.iterations >= max_iterations) return out;

    // Direction: the two-loop recursion, each pass finishing one update of
    // d and forming the dot product the next one needs.
    double slope = 0.0, step = 1.0;
    if (stored > 0) {
      const double *S0 = S_of(slot_of(0));
      double next = fit.reduce(n, [&](int64_t lo, int64_t hi) {
        double t = 0.0;
        for (int64_t e = lo; e < hi; ++e) {
          D[e] = -G[e];
          t += S0[e] * D[e];
        }
        return t;
      });
      for (int age = 0; age < stored; ++age) {
        const int slot = slot_of(age);
        const double a = rho[static_cast<size_t>(slot)] * next;
        alpha[static_cast<size_t>(slot)] = a;
        const double *Yk = Y_of(slot);
        if (age + 1 < stored) {
          const double *Sn = S_of(slot_of(age + 1));
          next = fit.reduce(n, [&](int64_t lo, int64_t hi) {
            double t = 0.0;
            for (int64_t e = lo; e < hi; ++e) {
              D[e] -= a * Yk[e];
              t += Sn[e] * D[e];
            }
            return t;
          });
        } else {
          // The last update with the scaling, and the oldest pair's y . d.
          const double *Yo = Y_of(slot_of(stored - 1));
          const double gm = gamma;
          next = fit.reduce(n, [&](int64_t lo, int64_t hi) {
            double t = 0.0;
            for (int64_t e = lo; e < hi; ++e) {
              D[e] = (D[e] - a * Yk[e]) * gm;
              t += Yo[e] * D[e];
            }
            return t;
          });
        }
      }
      for (int age = stored - 1; age >= 0; --age) {
        const int slot = slot_of(age);
        const double c = alpha[static_cast<size_t>(slot)] - rho[static_cast<size_t>(slot)] * next;
        const double *Sk = S_of(slot);
        const double *Yn = age > 0 ? Y_of(slot_of(age - 1)) : G;  // the last pass: d . g
        next = fit.reduce(n, [&](int64_t lo, int64_t hi) {
          double t = 0.0;
          for (int64_t e = lo; e < hi; ++e) {
            D[e] += c * Sk[e];
            t += Yn[e] * D[e];
          }
          return t;
        });
      }
      slope = next;
    }
    if (stored == 0 || !(slope < 0.0)) {
      // No curvature yet, or the recursion lost descent: steepest descent
      // with a unit-length first trial.
      stored = 0;
      fit.each(n, [&](int64_t lo, int64_t hi) {
        for (int64_t e = lo; e < hi; ++e) D[e] = -G[e];
      });
      slope = -(gnorm * gnorm);
      step = 1.0 / gnorm;
    }

    // The next ring slot holds x and g from before the step during the search.
    const int slot = (newest + 1) % history;
    double *S = S_of(slot), *Y = Y_of(slot);
    const double f0 = f;
    double lo_step = 0.0, hi_step = std::numeric_limits<double>::infinity();
    bool accepted = false;
    for (int t = 0; t < kMaxLineSearch && !accepted; ++t) {
      const double a = step;
      if (t == 0) {
        fit.each(n, [&](int64_t lo, int64_t hi) {
          for (int64_t e = lo; e < hi; ++e) {
            S[e] = X[e];
            Y[e] = G[e];
            X[e] = S[e] + a * D[e];
          }
        });
      } else {
        fit.each(n, [&](int64_t lo, int64_t hi) {
          for (int64_t e = lo; e < hi; ++e) X[e] = S[e] + a * D[e];
        });
      }
      f = fit.evaluate(X, G);
      if (!(f <= f0 + kArmijo * a * slope)) {
        hi_step = a;
      } else if (fit.reduce(n, [&](int64_t lo, int64_t hi) {
                   double u = 0.0;
                   for (int64_t e = lo; e < hi; ++e) u += G[e] * D[e];
                   return u;
                 }) < kCurvature * slope) {
        lo_step = a;
      } else {
        accepted = true;
        break;
      }
      step = std::isinf(hi_step) ? 2.0 * lo_step : 0.5 * (lo_step + hi_step);
    }
    if (!accepted) {
      // No step met both conditions: keep the best point the search proved
      // (the last one with sufficient decrease, or the start) and stop.
      const double a = lo_step;
      fit.each(n, [&](int64_t lo, int64_t hi) {
        for (int64_t e = lo; e < hi; ++e) X[e] = S[e] + a * D[e];
      });
      f = fit.evaluate(X, G);
      out.objective = f;
      out.gradient_norm = std::sqrt(fit.reduce(n, [&](int64_t lo, int64_t hi) {
        double u = 0.0;
        for (int64_t e = lo; e < hi; ++e) u += G[e] * G[e];
        return u;
      }));
      ++out.iterations;
      return out;
    }
    ++out.iterations;

    // The correction pair s = x - x_old, y = g - g_old, s . y, y . y, g . g.
    const auto sums = fit.reduce<3>(n, [&](int64_t lo, int64_t hi, double *part) {
      double sy = 0.0, yy = 0.0, gg = 0.0;
      for (int64_t e = lo; e < hi; ++e) {
        S[e] = X[e] - S[e];
        Y[e] = G[e] - Y[e];
        sy += S[e] * Y[e];
        yy += Y[e] * Y[e];
        gg += G[e] * G[e];
      }
      part[0] = sy;
      part[1] = yy;
      part[2] = gg;
    });
    if (sums[0] > 0.0 && sums[1] > 0.0) {
      newest = slot;
      rho[static_cast<size_t>(slot)] = 1.0 / sums[0];
      gamma = sums[0] / sums[1];
      stored = std::min(stored + 1, history);
    }
    gnorm = std::sqrt(sums[2]);
    std::snprintf(stage, sizeof stage, "iteration %d: objective %.10g, gradient norm %.3g",
                  out.iterations, f, gnorm);
    if (progress.callback != nullptr &&
        progress.callback(stage, out.iterations, max_iterations, progress.user) != 0)
      throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", stage);
  }
}

// Frobenius norm of each pair's block after the zero-sum gauge (over all q
// states), without the state `gap` (-1: none); scores symmetric, zero
// diagonal.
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

struct Checked {
  std::vector<double> ones;
  const double *weights;
};

void check_common(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                  double lambda_h, double lambda_j) {
  if (q < 2 || q > kMaxStates)
    throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
  check_alignment(codes, nrow, ncol, q);
  const int qp = (q + 3) / 4 * 4;
  if (static_cast<double>(ncol) * q * qp >= 2147483647.0)
    throw Error(TVM_BAD_ARGUMENT, "ncol = %lld columns of %d states are more than the fit indexes",
                static_cast<long long>(ncol), q);
  if (!(lambda_h >= 0.0 && std::isfinite(lambda_h)))
    throw Error(TVM_BAD_ARGUMENT, "lambda_h must be finite and >= 0, not %g", lambda_h);
  if (!(lambda_j >= 0.0 && std::isfinite(lambda_j)))
    throw Error(TVM_BAD_ARGUMENT, "lambda_j must be finite and >= 0, not %g", lambda_j);
}

Checked check_weights(const double *weights, int64_t nrow) {
  Checked c;
  if (weights == nullptr) {
    c.ones.assign(static_cast<size_t>(nrow), 1.0);
    c.weights = c.ones.data();
    return c;
  }
  for (int64_t n = 0; n < nrow; ++n)
    if (!(weights[n] >= 0.0 && std::isfinite(weights[n])))
      throw Error(TVM_BAD_ARGUMENT, "weight %lld is %g: weights must be finite and >= 0",
                  static_cast<long long>(n), weights[n]);
  c.weights = weights;
  return c;
}

}  // namespace
}  // namespace tolvanex::models::plm

using namespace tolvanex::models;
using namespace tolvanex::models::plm;

extern "C" int tvm_plm_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t threads,
                              int32_t history, double *bytes, tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (nrow < 1 || ncol < 1)
      throw Error(TVM_BAD_ARGUMENT, "nrow and ncol must be >= 1, not %lld and %lld",
                  static_cast<long long>(nrow), static_cast<long long>(ncol));
    if (q < 2 || q > kMaxStates) throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
    if (history < 1 || history > kMaxHistory)
      throw Error(TVM_BAD_ARGUMENT, "history must be in [1, %d], not %d", kMaxHistory, history);
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
    *bytes = memory_bytes(Layout(nrow, ncol, q), resolve_threads(threads), history);
  });
}

extern "C" int tvm_plm_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                 const double *weights, double lambda_h, double lambda_j,
                                 int32_t threads, const double *x, double *objective,
                                 double *gradient, tvm_status *status) noexcept {
  return guarded(status, [&] {
    check_common(codes, nrow, ncol, q, lambda_h, lambda_j);
    if (x == nullptr || objective == nullptr || gradient == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "x, objective and gradient must not be NULL");
    const Checked w = check_weights(weights, nrow);
    const Layout m(nrow, ncol, q);
    ThreadPool pool(resolve_threads(threads));
    // TVM_ISA_AUTO's choice, as Run::isa() makes it for a default context.
    Fit fit(m, codes, w.weights, lambda_h, lambda_j, pool, tolvanex::select_isa());
    *objective = fit.evaluate(x, gradient);
  });
}

extern "C" int tvm_plm_fit(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                           const double *weights, double lambda_h, double lambda_j,
                           double tolerance, int32_t max_iterations, int32_t history, int32_t gap,
                           int32_t threads, int64_t memory_limit, tvm_progress progress,
                           void *user, double *scores, double *fields, double *couplings,
                           double *objective, double *gradient_norm, int32_t *iterations,
                           int32_t *converged, tvm_status *status) noexcept {
  return guarded(status, [&] {
    check_common(codes, nrow, ncol, q, lambda_h, lambda_j);
    if (!(tolerance > 0.0 && std::isfinite(tolerance)))
      throw Error(TVM_BAD_ARGUMENT, "tolerance must be finite and > 0, not %g", tolerance);
    if (max_iterations < 0)
      throw Error(TVM_BAD_ARGUMENT, "max_iterations must be >= 0, not %d", max_iterations);
    if (history < 1 || history > kMaxHistory)
      throw Error(TVM_BAD_ARGUMENT, "history must be in [1, %d], not %d", kMaxHistory, history);
    if (gap < -1 || gap >= q)
      throw Error(TVM_BAD_ARGUMENT, "gap must be -1 or a state in [0, %d), not %d", q, gap);
    if (memory_limit < 0)
      throw Error(TVM_BAD_ARGUMENT, "memory_limit must be >= 0, not %lld",
                  static_cast<long long>(memory_limit));
    if (scores == nullptr) throw Error(TVM_BAD_ARGUMENT, "scores is NULL");
    const Checked w = check_weights(weights, nrow);
    const int nthreads = resolve_threads(threads);
    const Layout m(nrow, ncol, q);
    char what[128];
    std::snprintf(what, sizeof what, "the pseudo-likelihood fit of %lld columns, q = %d,",
                  static_cast<long long>(ncol), q);
    check_limit(memory_bytes(m, nthreads, history), memory_limit, what);

    ThreadPool pool(nthreads);
    // TVM_ISA_AUTO's choice, as Run::isa() makes it for a default context.
    Fit fit(m, codes, w.weights, lambda_h, lambda_j, pool, tolvanex::select_isa());
    Vector x(m.params);
    const Progress report{progress, user, "iteration"};
    const Outcome out = minimise(fit, m, tolerance, max_iterations, history, report, x.get());
    coupling_scores(m, x.get(), gap, pool, scores);
    if (fields != nullptr) std::memcpy(fields, x.get(), static_cast<size_t>(m.fields) * 8);
    if (couplings != nullptr)
      std::memcpy(couplings, x.get() + m.fields, static_cast<size_t>(m.params - m.fields) * 8);
    if (objective != nullptr) *objective = out.objective;
    if (gradient_norm != nullptr) *gradient_norm = out.gradient_norm;
    if (iterations != nullptr) *iterations = out.iterations;
    if (converged != nullptr) *converged = out.converged ? 1 : 0;
  });
}
