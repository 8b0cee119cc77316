// The optimiser apart from any model: it reaches the known minimum of a
// separable quadratic over several chunks and of the Rosenbrock valley,
// takes the same steps to the bit whatever order the chunks run in, stops
// with the best point when the line search finds no step, and stops when
// its report throws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "optimise/lbfgs.hpp"
#include "optimise/passes.hpp"

namespace {

using tolvanex::models::optimise::LbfgsOptions;
using tolvanex::models::optimise::LbfgsOutcome;
using tolvanex::models::optimise::minimise_lbfgs;
using tolvanex::models::optimise::Passes;
using tolvanex::models::optimise::Runner;
using tolvanex::models::optimise::Work;

// The chunks in order, and in reverse order (a schedule no thread pool
// would choose, with each chunk still writing only its own slot).
Runner in_order() {
  return [](int64_t count, const Work &work) {
    for (int64_t c = 0; c < count; ++c) work(c, 0);
  };
}
Runner reversed() {
  return [](int64_t count, const Work &work) {
    for (int64_t c = count - 1; c >= 0; --c) work(c, 0);
  };
}

// f = sum_i a_i (x_i - c_i)^2 / 2 with a_i in [1, 10]: minimum 0 at c.
struct Quadratic {
  std::vector<double> a, c;
  explicit Quadratic(int64_t n) : a(static_cast<size_t>(n)), c(static_cast<size_t>(n)) {
    for (int64_t i = 0; i < n; ++i) {
      a[static_cast<size_t>(i)] = 1.0 + static_cast<double>(i % 10);
      c[static_cast<size_t>(i)] = std::sin(static_cast<double>(i));
    }
  }
  double operator()(const double *x, double *g) const {
    double f = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = x[i] - c[i];
      g[i] = a[i] * d;
      f += 0.5 * a[i] * d * d;
    }
    return f;
  }
};

double rosenbrock(const double *x, double *g) {
  const double u = 1.0 - x[0], v = x[1] - x[0] * x[0];
  g[0] = -2.0 * u - 400.0 * x[0] * v;
  g[1] = 200.0 * v;
  return u * u + 100.0 * v * v;
}

TEST(Lbfgs, ReachesTheQuadraticsMinimumOverSeveralChunks) {
  const int64_t n = 2 * Passes::kChunk + 1000;  // three chunks, the last short
  const Quadratic f(n);
  std::vector<double> x(static_cast<size_t>(n), 0.0);
  Passes passes(n, in_order());
  const LbfgsOutcome out = minimise_lbfgs(n, f, passes, LbfgsOptions{1e-10, 200, 5}, nullptr,
                                          x.data());
  EXPECT_TRUE(out.converged);
  EXPECT_LT(out.iterations, 100);
  double worst = 0.0;
  for (int64_t i = 0; i < n; ++i)
    worst = std::max(worst, std::fabs(x[static_cast<size_t>(i)] - f.c[static_cast<size_t>(i)]));
  EXPECT_LT(worst, 1e-9);
  EXPECT_LT(out.objective, 1e-16);
}

TEST(Lbfgs, FollowsTheRosenbrockValleyToItsMinimum) {
  for (int history : {1, 3, 8}) {
    double x[2] = {-1.2, 1.0};
    Passes passes(2, in_order());
    const LbfgsOutcome out = minimise_lbfgs(2, rosenbrock, passes,
                                            LbfgsOptions{1e-12, 500, history}, nullptr, x);
    EXPECT_TRUE(out.converged) << history << " pairs";
    EXPECT_NEAR(x[0], 1.0, 1e-8) << history << " pairs";
    EXPECT_NEAR(x[1], 1.0, 1e-8) << history << " pairs";
    // ||g_0|| = |(-215.6, -88)|: the stopping rule, and the point within
    // ||g|| / (the Hessian's least eigenvalue, 0.4) of (1, 1).
    EXPECT_LE(out.gradient_norm, 1e-12 * std::hypot(215.6, 88.0)) << history << " pairs";
  }
}

TEST(Lbfgs, SameBitsWhateverOrderTheChunksRunIn) {
  const int64_t n = 3 * Passes::kChunk + 17;
  const Quadratic f(n);
  std::vector<double> forward(static_cast<size_t>(n), 0.0), backward(forward);
  int32_t steps[2] = {0, 0};
  Passes one(n, in_order()), other(n, reversed());
  const LbfgsOutcome a = minimise_lbfgs(n, f, one, LbfgsOptions{1e-12, 30, 3},
                                        [&](int32_t k, double, double) { steps[0] = k; },
                                        forward.data());
  const LbfgsOutcome b = minimise_lbfgs(n, f, other, LbfgsOptions{1e-12, 30, 3},
                                        [&](int32_t k, double, double) { steps[1] = k; },
                                        backward.data());
  EXPECT_EQ(std::memcmp(forward.data(), backward.data(), forward.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a.objective, &b.objective, sizeof(double)), 0);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(steps[0], a.iterations);
  EXPECT_EQ(steps[1], b.iterations);
}

TEST(Lbfgs, NoAcceptableStepKeepsTheStartAndStops) {
  // A gradient of the wrong sign: the direction climbs, no trial step
  // decreases f, and the search gives up after its 40 evaluations.
  int evaluations = 0;
  auto wrong = [&](const double *x, double *g) {
    ++evaluations;
    g[0] = -2.0 * (x[0] - 3.0);
    return (x[0] - 3.0) * (x[0] - 3.0);
  };
  double x = 0.0;
  Passes passes(1, in_order());
  const LbfgsOutcome out = minimise_lbfgs(1, wrong, passes, LbfgsOptions{1e-6, 50, 3}, nullptr, &x);
  EXPECT_FALSE(out.converged);
  EXPECT_EQ(out.iterations, 1);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(out.objective, 9.0);
  EXPECT_EQ(evaluations, 1 + 40 + 1);
}

TEST(Lbfgs, StopsAtMaxIterationsOrWhenItsReportThrows) {
  double x[2] = {-1.2, 1.0};
  Passes passes(2, in_order());
  const LbfgsOutcome capped =
      minimise_lbfgs(2, rosenbrock, passes, LbfgsOptions{1e-10, 4, 3}, nullptr, x);
  EXPECT_FALSE(capped.converged);
  EXPECT_EQ(capped.iterations, 4);
  double y[2] = {-1.2, 1.0};
  EXPECT_THROW(minimise_lbfgs(2, rosenbrock, passes, LbfgsOptions{1e-10, 500, 3},
                              [](int32_t k, double, double) {
                                if (k == 2) throw std::runtime_error("stop");
                              },
                              y),
               std::runtime_error);
}

}  // namespace
