// The pseudo-likelihood fit's C contract: bad arguments and over-limit fits
// refused with their status and nothing written, a cancelled fit leaving
// the outputs alone, and the objective, gradient and fitted scores the same
// bits on 1, 2 and 15 threads (the pair blocks receive their two
// contributions in whichever order the threads finish).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tolvanex_models.h"

namespace {

// Row n of column c is codes[n + c * nrow], with codes in 0 to q - 1 and one weight per row.
struct Alignment {
  int64_t nrow, ncol;
  int32_t q;
  std::vector<int32_t> codes;  // column-major
  std::vector<double> weights;
};

Alignment random_alignment(int64_t nrow, int64_t ncol, int32_t q, unsigned seed) {
  std::mt19937 rng(seed);
  Alignment a{nrow, ncol, q, std::vector<int32_t>(static_cast<size_t>(nrow * ncol)),
              std::vector<double>(static_cast<size_t>(nrow))};
  for (auto &c : a.codes) c = static_cast<int32_t>(rng() % static_cast<unsigned>(q));
  // A planted pair, so that the couplings are not all alike.
  if (ncol > 5)
    for (int64_t n = 0; n < nrow; ++n)
      a.codes[static_cast<size_t>(n + 5 * nrow)] = a.codes[static_cast<size_t>(n)];
  // Weights run from 0.25 to 1.249 (a draw ending in 437 gives 0.687), so none is zero and rows
  // count unequally. They are drawn after the codes from the same generator, so a change to the
  // code draws changes them as well.
  for (auto &w : a.weights) w = 0.25 + static_cast<double>(rng() % 1000) / 1000.0;
  return a;
}

// Fields come first, q per column, then q * q couplings per unordered column pair. For 40 columns
// and 21 states that is 840 + 780 * 441 = 344820. The product ncol * (ncol - 1) is even, so
// halving it loses nothing.
int64_t parameters(const Alignment &a) { return a.ncol * a.q + a.ncol * (a.ncol - 1) / 2 * a.q * a.q; }

bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// A context on `threads` threads with memory_limit bytes (0: none).
tvm_context context_of(int32_t threads, int64_t memory_limit = 0, tvm_progress progress = nullptr) {
  tvm_context c;
  tvm_context_init(&c);
  c.threads = threads;
  c.memory_limit = memory_limit;
  c.progress = progress;
  return c;
}

// The scalars start at -1 so that a refused fit can be seen to have left them alone, as the
// iteration count is checked below.
struct Fitted {
  int code;
  tvm_context context;
  std::vector<double> scores, fields, couplings;
  double objective = -1, gradient_norm = -1;
  int32_t iterations = -1, converged = -1;
};

Fitted fit(const Alignment &a, int32_t threads, int64_t memory_limit = 0, int32_t max_iterations = 30,
           tvm_progress progress = nullptr) {
  Fitted f;
  f.scores.assign(static_cast<size_t>(a.ncol * a.ncol), -7.0);
  f.fields.assign(static_cast<size_t>(a.ncol * a.q), -7.0);
  f.couplings.assign(static_cast<size_t>(parameters(a) - a.ncol * a.q), -7.0);
  f.context = context_of(threads, memory_limit, progress);
  // The second penalty grows with the alignment: 21 states and 40 columns give 0.01 * 20 * 39 =
  // 7.8. The same-bits test writes that product out by hand, so a change here must be made there
  // too.
  f.code = tvm_plm_fit(a.codes.data(), a.nrow, a.ncol, a.q, a.weights.data(), 0.01,
                       0.01 * (a.q - 1) * static_cast<double>(a.ncol - 1), 1e-3, max_iterations, 3,
                       a.q - 1, f.scores.data(), f.fields.data(), f.couplings.data(), &f.objective,
                       &f.gradient_norm, &f.iterations, &f.converged, &f.context);
  return f;
}

// Exact comparison is sound here because -7 is represented exactly and fit stores that same value.
bool untouched(const std::vector<double> &v) {
  for (double x : v)
    if (x != -7.0) return false;
  return true;
}

TEST(PseudoLikelihood, SameBitsOnAnyThreadCount) {
  const Alignment a = random_alignment(150, 40, 21, 11);
  const Fitted one = fit(a, 1);
  ASSERT_EQ(one.code, TVM_OK) << one.context.status.message;
  // More than five steps are required, so that the runs compared have gone beyond the three pairs
  // of history and a rounding difference had iterations in which to grow.
  EXPECT_GT(one.iterations, 5);
  for (int32_t threads : {2, 15}) {
    const Fitted other = fit(a, threads);
    ASSERT_EQ(other.code, TVM_OK) << other.context.status.message;
    EXPECT_TRUE(same_bits(one.scores, other.scores)) << threads << " threads";
    EXPECT_TRUE(same_bits(one.fields, other.fields)) << threads << " threads";
    EXPECT_TRUE(same_bits(one.couplings, other.couplings)) << threads << " threads";
    EXPECT_EQ(std::memcmp(&one.objective, &other.objective, sizeof(double)), 0);
    EXPECT_EQ(one.iterations, other.iterations);
  }
  // The objective and gradient at the fitted point, on every thread count.
  std::vector<double> x(one.fields);
  // tvm_plm_objective takes one vector, the fields followed by the couplings, so the two outputs
  // are joined in that order.
  x.insert(x.end(), one.couplings.begin(), one.couplings.end());
  std::vector<double> g1(x.size()), g15(x.size());
  double f1 = 0, f15 = 0;
  tvm_context c1 = context_of(1), c15 = context_of(15);
  ASSERT_EQ(tvm_plm_objective(a.codes.data(), a.nrow, a.ncol, a.q, a.weights.data(), 0.01,
                              0.01 * 20 * 39, x.data(), &f1, g1.data(), &c1), TVM_OK);
  ASSERT_EQ(tvm_plm_objective(a.codes.data(), a.nrow, a.ncol, a.q, a.weights.data(), 0.01,
                              0.01 * 20 * 39, x.data(), &f15, g15.data(), &c15), TVM_OK);
  // Exact equality holds only if the weights and both penalties match those of the fit to the bit.
  // It also shows that the objective reported belongs to the point returned.
  EXPECT_EQ(f1, one.objective);
  EXPECT_TRUE(same_bits(g1, g15));
}

TEST(PseudoLikelihood, OverTheLimitRefusedWithTheEstimate) {
  // 300 columns of 21 states make 6300 + 44850 * 441 = 19785150 parameters, about 158 MB for one
  // vector of doubles.
  const Alignment a = random_alignment(20, 300, 21, 3);
  int64_t need = 0;
  tvm_context four = context_of(4);
  // The estimate is asked for with the fit's own history of 3 and its four threads, so that need -
  // 1 falls one byte short of what the fit itself works out.
  ASSERT_EQ(tvm_plm_memory(a.nrow, a.ncol, a.q, 3, &need, &four), TVM_OK);
  const Fitted f = fit(a, 4, need - 1);
  EXPECT_EQ(f.code, TVM_TOO_LARGE);
  EXPECT_EQ(f.context.estimate_bytes, need);
  EXPECT_NE(std::string(f.context.status.message).find("the budget is"), std::string::npos)
      << f.context.status.message;
  EXPECT_TRUE(untouched(f.scores) && untouched(f.fields) && untouched(f.couplings));
  EXPECT_EQ(f.iterations, -1);
}

// The test is >= and not ==, so a report that passed over 2 would still stop the fit.
int stop_at_second(const char *, double done, double, void *) { return done >= 2 ? 1 : 0; }

TEST(PseudoLikelihood, CancelledFitWritesNothing) {
  const Alignment a = random_alignment(40, 10, 21, 5);
  const Fitted f = fit(a, 2, 0, 50, stop_at_second);
  EXPECT_EQ(f.code, TVM_CANCELLED);
  EXPECT_NE(std::string(f.context.status.message).find("iteration 2: objective"), std::string::npos)
      << f.context.status.message;
  EXPECT_TRUE(untouched(f.scores) && untouched(f.fields) && untouched(f.couplings));
}

TEST(PseudoLikelihood, BadArgumentsAreStatuses) {
  Alignment a = random_alignment(10, 4, 4, 9);
  // The gradient has room for all parameters of 4 columns and 4 states: 16 fields and 6 pairs of
  // 16 couplings, 112 in all.
  double s[16], f = 0, g[4 * 4 + 6 * 16] = {};
  tvm_context c = context_of(1);
  // st refers into c, which all the calls share, so it shows the message of the latest one.
  const tvm_status &st = c.status;
  auto call = [&](const int32_t *codes, int32_t q, const double *w, double tol, int32_t hist,
                  int32_t gap, double *scores) {
    return tvm_plm_fit(codes, a.nrow, a.ncol, q, w, 0.01, 0.1, tol, 10, hist, gap, scores, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, &c);
  };
  EXPECT_EQ(call(nullptr, 4, nullptr, 1e-3, 3, -1, s), TVM_BAD_ARGUMENT);
  EXPECT_EQ(call(a.codes.data(), 4, nullptr, 1e-3, 3, -1, nullptr), TVM_BAD_ARGUMENT);
  EXPECT_EQ(call(a.codes.data(), 3, nullptr, 1e-3, 3, -1, s), TVM_BAD_ARGUMENT);  // a code 3
  // The codes are all below 65, so the state count alone is at fault here.
  EXPECT_EQ(call(a.codes.data(), 65, nullptr, 1e-3, 3, -1, s), TVM_BAD_ARGUMENT);
  EXPECT_EQ(call(a.codes.data(), 4, nullptr, NAN, 3, -1, s), TVM_BAD_ARGUMENT);
  EXPECT_EQ(call(a.codes.data(), 4, nullptr, 1e-3, 65, -1, s), TVM_BAD_ARGUMENT);
  // With 4 states the last code is 3, so 4 is the first value out of range, while -1 is accepted
  // by the final call.
  EXPECT_EQ(call(a.codes.data(), 4, nullptr, 1e-3, 3, 4, s), TVM_BAD_ARGUMENT);
  // The weight stays infinite from here on. The final call passes null weights, so it is not
  // affected.
  a.weights[3] = INFINITY;
  EXPECT_EQ(call(a.codes.data(), 4, a.weights.data(), 1e-3, 3, -1, s), TVM_BAD_ARGUMENT);
  EXPECT_NE(std::string(st.message).find("weight 3"), std::string::npos) << st.message;
  EXPECT_EQ(tvm_plm_objective(a.codes.data(), a.nrow, a.ncol, 4, nullptr, 0.01, 0.1, nullptr,
                              &f, g, &c), TVM_BAD_ARGUMENT);
  // The same arguments as in the first call, but with codes, now succeed. So the refusals above
  // came from the one argument each call changed, and a context that has held an error can be used
  // again.
  EXPECT_EQ(call(a.codes.data(), 4, nullptr, 1e-3, 3, -1, s), TVM_OK) << st.message;
}

}  // namespace
