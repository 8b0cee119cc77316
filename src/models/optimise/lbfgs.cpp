// L-BFGS: the two-loop recursion, the line search and the stopping rule of
// lbfgs.hpp. Each pass over the vectors is one Passes call whose chunks
// write only their own elements and partial sums.
#include "optimise/lbfgs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "optimise/vector.hpp"

namespace tolvanex::models::optimise {
namespace {

// Sufficient decrease and curvature constants of the weak Wolfe
// conditions, and the evaluations one search may take.
constexpr double kArmijo = 1e-4;
constexpr double kCurvature = 0.9;
constexpr int kMaxLineSearch = 40;

double squared_norm(Passes &passes, int64_t n, const double *v) {
  return passes.reduce(n, [&](int64_t lo, int64_t hi) {
    double t = 0.0;
    for (int64_t e = lo; e < hi; ++e) t += v[e] * v[e];
    return t;
  });
}

// The correction pairs: a ring of `history` slots, the newest at `newest`.
struct History {
  std::vector<Vector> s, y;
  std::vector<double> rho, alpha;
  int size = 0, stored = 0, newest = -1;
  double gamma = 1.0;

  History(int64_t n, int history, Run *run)
      : rho(static_cast<size_t>(history)), alpha(static_cast<size_t>(history)), size(history) {
    for (int k = 0; k < history; ++k) {
      s.emplace_back(n, run, "one vector of the fit");
      y.emplace_back(n, run, "one vector of the fit");
    }
  }
  double *S(int slot) const { return s[static_cast<size_t>(slot)].get(); }
  double *Y(int slot) const { return y[static_cast<size_t>(slot)].get(); }
  int slot_of(int age) const { return (newest - age + size) % size; }  // age 0: newest
};

// d = -H g by the two-loop recursion, each pass finishing one update of d
// and forming the dot product the next one needs. Returns d . g.
double direction(Passes &passes, int64_t n, History &h, const double *G, double *D) {
  const double *S0 = h.S(h.slot_of(0));
  double next = passes.reduce(n, [&](int64_t lo, int64_t hi) {
    double t = 0.0;
    for (int64_t e = lo; e < hi; ++e) {
      D[e] = -G[e];
      t += S0[e] * D[e];
    }
    return t;
  });
  for (int age = 0; age < h.stored; ++age) {
    const int slot = h.slot_of(age);
    const double a = h.rho[static_cast<size_t>(slot)] * next;
    h.alpha[static_cast<size_t>(slot)] = a;
    const double *Yk = h.Y(slot);
    if (age + 1 < h.stored) {
      const double *Sn = h.S(h.slot_of(age + 1));
      next = passes.reduce(n, [&](int64_t lo, int64_t hi) {
        double t = 0.0;
        for (int64_t e = lo; e < hi; ++e) {
          D[e] -= a * Yk[e];
          t += Sn[e] * D[e];
        }
        return t;
      });
    } else {
      // The last update with the scaling, and the oldest pair's y . d.
      const double *Yo = h.Y(h.slot_of(h.stored - 1));
      const double gm = h.gamma;
      next = passes.reduce(n, [&](int64_t lo, int64_t hi) {
        double t = 0.0;
        for (int64_t e = lo; e < hi; ++e) {
          D[e] = (D[e] - a * Yk[e]) * gm;
          t += Yo[e] * D[e];
        }
        return t;
      });
    }
  }
  for (int age = h.stored - 1; age >= 0; --age) {
    const int slot = h.slot_of(age);
    const double c = h.alpha[static_cast<size_t>(slot)] - h.rho[static_cast<size_t>(slot)] * next;
    const double *Sk = h.S(slot);
    const double *Yn = age > 0 ? h.Y(h.slot_of(age - 1)) : G;  // the last pass: d . g
    next = passes.reduce(n, [&](int64_t lo, int64_t hi) {
      double t = 0.0;
      for (int64_t e = lo; e < hi; ++e) {
        D[e] += c * Sk[e];
        t += Yn[e] * D[e];
      }
      return t;
    });
  }
  return next;
}

}  // namespace

double lbfgs_bytes(int64_t n, int history) {
  return (2.0 + 2.0 * history) * static_cast<double>(n) * 8.0;
}

LbfgsOutcome minimise_lbfgs(int64_t n, const Objective &objective, Passes &passes,
                            const LbfgsOptions &options, const Report &report, double *x,
                            Run *run) {
  Vector g(n, run, "one vector of the fit"), d(n, run, "one vector of the fit");
  History h(n, options.history, run);
  double *X = x, *G = g.get(), *D = d.get();
  LbfgsOutcome out;
  double f = objective(X, G);
  double gnorm = std::sqrt(squared_norm(passes, n, G));
  const double goal = options.tolerance * gnorm;
  for (;;) {
    out.objective = f;
    out.gradient_norm = gnorm;
    if (gnorm <= goal) {
      out.converged = true;
      return out;
    }
    if (out.iterations >= options.max_iterations) return out;

    double slope = 0.0, step = 1.0;
    if (h.stored > 0) slope = direction(passes, n, h, G, D);
    if (h.stored == 0 || !(slope < 0.0)) {
      // No curvature yet, or the recursion lost descent: steepest descent
      // with a unit-length first trial.
      h.stored = 0;
      passes.each(n, [&](int64_t lo, int64_t hi) {
        for (int64_t e = lo; e < hi; ++e) D[e] = -G[e];
      });
      slope = -(gnorm * gnorm);
      step = 1.0 / gnorm;
    }

    // The next ring slot holds x and g from before the step during the search.
    const int slot = (h.newest + 1) % h.size;
    double *S = h.S(slot), *Y = h.Y(slot);
    const double f0 = f;
    double lo_step = 0.0, hi_step = std::numeric_limits<double>::infinity();
    bool accepted = false;
    for (int t = 0; t < kMaxLineSearch && !accepted; ++t) {
      const double a = step;
      if (t == 0) {
        passes.each(n, [&](int64_t lo, int64_t hi) {
          for (int64_t e = lo; e < hi; ++e) {
            S[e] = X[e];
            Y[e] = G[e];
            X[e] = S[e] + a * D[e];
          }
        });
      } else {
        passes.each(n, [&](int64_t lo, int64_t hi) {
          for (int64_t e = lo; e < hi; ++e) X[e] = S[e] + a * D[e];
        });
      }
      f = objective(X, G);
      if (!(f <= f0 + kArmijo * a * slope)) {
        hi_step = a;
      } else if (passes.reduce(n, [&](int64_t lo, int64_t hi) {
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
      passes.each(n, [&](int64_t lo, int64_t hi) {
        for (int64_t e = lo; e < hi; ++e) X[e] = S[e] + a * D[e];
      });
      f = objective(X, G);
      out.objective = f;
      out.gradient_norm = std::sqrt(squared_norm(passes, n, G));
      ++out.iterations;
      return out;
    }
    ++out.iterations;

    // The correction pair s = x - x_old, y = g - g_old, s . y, y . y, g . g.
    const auto sums = passes.reduce<3>(n, [&](int64_t lo, int64_t hi, double *part) {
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
      h.newest = slot;
      h.rho[static_cast<size_t>(slot)] = 1.0 / sums[0];
      h.gamma = sums[0] / sums[1];
      h.stored = std::min(h.stored + 1, h.size);
    }
    gnorm = std::sqrt(sums[2]);
    if (report) report(out.iterations, f, gnorm);
  }
}

}  // namespace tolvanex::models::optimise
