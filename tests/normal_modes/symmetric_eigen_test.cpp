// tvm_eigen_symmetric and tvm_eigen_largest: the sign rule,
// the eigenpairs, the driver chosen by the spectrum, the top eigenvalue a subset is judged against (a Lanczos
// estimate), their independence of OpenBLAS's thread count, and the
// refusals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "normal_modes/sign_rule.hpp"
#include "tolvanex_models.h"

namespace {

using Matrix = std::vector<double>;

// A fixed symmetric matrix with distinct eigenvalues: a path graph's
// Laplacian plus a diagonal ramp and a few long-range couplings.
Matrix test_matrix(int64_t n) {
  Matrix a(static_cast<size_t>(n * n), 0.0);
  auto at = [&](int64_t i, int64_t j) -> double & { return a[static_cast<size_t>(i + j * n)]; };
  for (int64_t i = 0; i < n; ++i) {
    at(i, i) = 2.0 + 0.01 * static_cast<double>(i * i % 7) + 0.001 * static_cast<double>(i);
    if (i + 1 < n) at(i, i + 1) = at(i + 1, i) = -1.0;
    if (i + 5 < n) at(i, i + 5) = at(i + 5, i) = 0.25 * std::cos(static_cast<double>(i));
  }
  return a;
}

// Five copies of test_matrix(m) on a ring, each coupled to its two
// neighbours by a fixed symmetric block: kron(I5, B0) + kron(C5, B1) with C5
// the 5-cycle's adjacency. Its eigenvalues are those of B0 + c B1 for the
// cycle's c = 2 cos(2 pi k / 5): one level for c = 2 and two levels of 2 for
// each other B0 eigenvalue, so 4/5 of the spectrum is in repeated levels.
Matrix ring_matrix(int64_t m) {
  const int64_t n = 5 * m;
  const Matrix b0 = test_matrix(m);
  Matrix a(static_cast<size_t>(n * n), 0.0);
  for (int64_t copy = 0; copy < 5; ++copy)
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < m; ++i) {
        const int64_t r = copy * m + i, c = copy * m + j;
        a[static_cast<size_t>(r + c * n)] = b0[static_cast<size_t>(i + j * m)];
        // B1: a small coupling of each site to itself and its next site.
        const double b1 = i == j ? 0.3 : (i == j + 1 || j == i + 1) ? 0.05 : 0.0;
        const int64_t next = (copy + 1) % 5 * m;
        a[static_cast<size_t>(r + (next + j) * n)] = b1;
        a[static_cast<size_t>((next + j) + r * n)] = b1;
      }
  return a;
}

struct Pairs {
  std::vector<double> values, vectors;
  int code = -1;
};

Pairs decompose(const Matrix &a, int64_t n, int64_t count, int32_t driver) {
  Pairs out;
  out.values.assign(static_cast<size_t>(count), 0.0);
  out.vectors.assign(static_cast<size_t>(n * count), 0.0);
  Matrix work = a;
  tvm_context status;
  tvm_context_init(&status);
  out.code = tvm_eigen_symmetric(n, work.data(), count, driver, out.values.data(),
                                 out.vectors.data(), &status);
  EXPECT_EQ(out.code, TVM_OK) << status.status.message;
  return out;
}

bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

using SetThreads = void (*)(int);
using GetThreads = int (*)(void);

TEST(SignRule, TheLargestComponentEndsPositiveTheFirstOnTies) {
  // Hand-made vectors with known answers: the largest magnitude decides,
  // and of equal magnitudes the first in index order.
  struct Case {
    std::vector<double> v, expected;
  } cases[] = {
      {{0.6, -0.8}, {-0.6, 0.8}},
      {{0.6, 0.8}, {0.6, 0.8}},
      {{-0.5, 0.5, 0.5, -0.5}, {0.5, -0.5, -0.5, 0.5}},
      {{0.5, -0.5, -0.5, 0.5}, {0.5, -0.5, -0.5, 0.5}},
      {{0.0, -1.0, 0.0}, {-0.0, 1.0, -0.0}},
  };
  for (auto &c : cases) {
    tolvanex::models::modes::fix_sign(static_cast<int64_t>(c.v.size()), c.v.data());
    EXPECT_TRUE(same_bits(c.v, c.expected));
  }
}

TEST(SymmetricEigen, AnyFlippedVectorIsRestoredByTheRule) {
  const int64_t n = 40;
  const Pairs p = decompose(test_matrix(n), n, n, TVM_EIGEN_EVR);
  std::vector<double> flipped = p.vectors;
  for (int64_t c = 0; c < n; c += 3)
    for (int64_t r = 0; r < n; ++r) flipped[static_cast<size_t>(r + c * n)] *= -1.0;
  EXPECT_FALSE(same_bits(flipped, p.vectors));
  tolvanex::models::modes::fix_signs(n, n, flipped.data());
  EXPECT_TRUE(same_bits(flipped, p.vectors));
}

TEST(SymmetricEigen, EveryDriverGivesTheEigenpairsAscendingWithTheRule) {
  const int64_t n = 60;
  const Matrix a = test_matrix(n);
  struct Request {
    int64_t count;
    int32_t driver;
  } requests[] = {{n, TVM_EIGEN_EVR}, {7, TVM_EIGEN_EVR}, {n, TVM_EIGEN_EVD},
                  {n, TVM_EIGEN_AUTO}, {7, TVM_EIGEN_AUTO}};
  const Pairs every = decompose(a, n, n, TVM_EIGEN_EVR);
  for (const auto &q : requests) {
    const Pairs p = decompose(a, n, q.count, q.driver);
    for (int64_t k = 0; k < q.count; ++k) {
      const double lambda = p.values[static_cast<size_t>(k)];
      if (k > 0) {
        EXPECT_LT(p.values[static_cast<size_t>(k - 1)], lambda);
      }
      // The same spectrum whatever the driver, to rounding.
      EXPECT_NEAR(lambda, every.values[static_cast<size_t>(k)], 1e-12);
      const double *v = p.vectors.data() + k * n;
      double norm = 0.0, worst = 0.0;
      int64_t big = 0;
      for (int64_t i = 0; i < n; ++i) {
        double av = 0.0;
        for (int64_t j = 0; j < n; ++j) av += a[static_cast<size_t>(i + j * n)] * v[j];
        worst = std::fmax(worst, std::fabs(av - lambda * v[i]));
        norm += v[i] * v[i];
        if (std::fabs(v[i]) > std::fabs(v[big])) big = i;
      }
      EXPECT_LT(worst, 1e-12);
      EXPECT_NEAR(norm, 1.0, 1e-13);
      EXPECT_GT(v[big], 0.0) << "mode " << k;
    }
  }
}

struct Chosen {
  Pairs pairs;
  int64_t peak = 0;
};

Chosen auto_driver(const Matrix &a, int64_t n) {
  Chosen out;
  out.pairs.values.assign(static_cast<size_t>(n), 0.0);
  out.pairs.vectors.assign(static_cast<size_t>(n * n), 0.0);
  Matrix work = a;
  tvm_context context;
  tvm_context_init(&context);
  out.pairs.code = tvm_eigen_symmetric(n, work.data(), n, TVM_EIGEN_AUTO,
                                       out.pairs.values.data(), out.pairs.vectors.data(), &context);
  EXPECT_EQ(out.pairs.code, TVM_OK) << context.status.message;
  out.peak = context.peak_bytes;
  return out;
}

// max |A v - lambda v| over the pairs, and max |V'V - I|.
std::pair<double, double> residual_and_orthogonality(const Matrix &a, const Pairs &p, int64_t n) {
  double residual = 0.0, orthogonality = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    const double *v = p.vectors.data() + k * n;
    for (int64_t i = 0; i < n; ++i) {
      double av = 0.0;
      for (int64_t j = 0; j < n; ++j) av += a[static_cast<size_t>(i + j * n)] * v[j];
      residual = std::fmax(residual, std::fabs(av - p.values[static_cast<size_t>(k)] * v[i]));
    }
    for (int64_t l = 0; l <= k; ++l) {
      const double *w = p.vectors.data() + l * n;
      double dot = 0.0;
      for (int64_t i = 0; i < n; ++i) dot += v[i] * w[i];
      orthogonality = std::fmax(orthogonality, std::fabs(dot - (k == l ? 1.0 : 0.0)));
    }
  }
  return {residual, orthogonality};
}

TEST(SymmetricEigen, AutoKeepsDsyevrsBitsWhereTheEigenvaluesAreDistinct) {
  const int64_t n = 150;
  const Matrix a = test_matrix(n);
  const Chosen chosen = auto_driver(a, n);
  const Pairs evr = decompose(a, n, n, TVM_EIGEN_EVR);
  EXPECT_TRUE(same_bits(chosen.pairs.values, evr.values));
  EXPECT_TRUE(same_bits(chosen.pairs.vectors, evr.vectors));
  // dsyevr's workspace only: dstedc's n^2 doubles were never held.
  EXPECT_LT(chosen.peak, 8 * n * n);
}

TEST(SymmetricEigen, AutoTakesDivideAndConquerOnRepeatedLevels) {
  const int64_t m = 40, n = 5 * m;
  const Matrix a = ring_matrix(m);
  const Chosen chosen = auto_driver(a, n);
  // dstedc's workspace of n^2 doubles was held: divide and conquer ran.
  EXPECT_GE(chosen.peak, 8 * n * n);
  // The spectrum from the blocks B0 + c B1 (dsyevr on 40 x 40 matrices).
  std::vector<double> expected;
  for (int k = 0; k < 5; ++k) {
    const double c = 2.0 * std::cos(2.0 * M_PI * k / 5.0);
    Matrix block = test_matrix(m);
    for (int64_t i = 0; i < m; ++i) {
      block[static_cast<size_t>(i + i * m)] += 0.3 * c;
      if (i + 1 < m)
        block[static_cast<size_t>(i + 1 + i * m)] = block[static_cast<size_t>(i + (i + 1) * m)] =
            -1.0 + 0.05 * c;
    }
    const Pairs p = decompose(block, m, m, TVM_EIGEN_EVR);
    expected.insert(expected.end(), p.values.begin(), p.values.end());
  }
  std::sort(expected.begin(), expected.end());
  const double scale = std::fmax(std::fabs(expected.front()), std::fabs(expected.back()));
  int64_t singles = 0, doubles = 0;
  for (int64_t k = 0; k < n;) {
    int64_t level = 1;
    while (k + level < n && chosen.pairs.values[static_cast<size_t>(k + level)] -
                                    chosen.pairs.values[static_cast<size_t>(k + level - 1)] <=
                                1e-10 * scale)
      ++level;
    singles += level == 1 ? 1 : 0;
    doubles += level == 2 ? 1 : 0;
    k += level;
  }
  EXPECT_EQ(singles, m);
  EXPECT_EQ(doubles, 2 * m);
  for (int64_t k = 0; k < n; ++k)
    EXPECT_NEAR(chosen.pairs.values[static_cast<size_t>(k)], expected[static_cast<size_t>(k)],
                1e-13 * scale);
  // LAPACK's accuracy: a residual and a loss of orthogonality of a few
  // n eps (|A| = scale here).
  const auto [residual, orthogonality] = residual_and_orthogonality(a, chosen.pairs, n);
  EXPECT_LT(residual, 10 * n * 2.2e-16 * scale);
  EXPECT_LT(orthogonality, 10 * n * 2.2e-16);
  const auto [evr_residual, evr_orthogonality] =
      residual_and_orthogonality(a, decompose(a, n, n, TVM_EIGEN_EVR), n);
  EXPECT_LT(residual, 4 * evr_residual + 1e-14 * scale);
  EXPECT_LT(orthogonality, 4 * evr_orthogonality + 1e-14);
}

double largest(Matrix &work, int64_t n) {
  double value = NAN;
  tvm_context status;
  tvm_context_init(&status);
  EXPECT_EQ(tvm_eigen_largest(n, work.data(), &value, &status), TVM_OK)
      << status.status.message;
  return value;
}

TEST(SymmetricEigen, TheLargestEigenvalueReadsOnlyTheLowerTriangle) {
  const int64_t n = 60;
  const Matrix a = test_matrix(n);
  const Pairs every = decompose(a, n, n, TVM_EIGEN_EVR);
  const Pairs low = decompose(a, n, 7, TVM_EIGEN_EVR);
  // The strict upper triangle is never read: NaN there changes nothing,
  // and nothing of the matrix is written.
  Matrix work = a;
  for (int64_t j = 1; j < n; ++j)
    for (int64_t i = 0; i < j; ++i) work[static_cast<size_t>(i + j * n)] = NAN;
  const Matrix given = work;
  const double top = largest(work, n);
  EXPECT_NEAR(top, every.values.back(), 1e-13 * every.values.back());
  ASSERT_EQ(std::memcmp(work.data(), given.data(), sizeof(double) * work.size()), 0)
      << "the matrix changed";
  const Pairs after = decompose(work, n, 7, TVM_EIGEN_EVR);
  EXPECT_TRUE(same_bits(after.values, low.values) && same_bits(after.vectors, low.vectors));
  Matrix single{-2.5};
  EXPECT_EQ(largest(single, 1), -2.5);
}

// Larger than the step cap, so the estimate is a Lanczos run stopped by its
// residual rule, not the whole Krylov space: a top eigenvalue set apart from
// the rest (one heavy diagonal element, as a hub node gives a Hessian), and
// orders that end each column's product on every remainder of four.
TEST(SymmetricEigen, TheLargestEigenvalueConvergesPastTheStepCap) {
  for (const int64_t n : {301, 302, 303, 304}) {
    Matrix a = test_matrix(n);
    a[static_cast<size_t>(17 + 17 * n)] += 3.0;
    const Pairs every = decompose(a, n, n, TVM_EIGEN_EVR);
    Matrix work = a;
    EXPECT_NEAR(largest(work, n), every.values.back(), 1e-13 * every.values.back()) << "n " << n;
  }
}

TEST(SymmetricEigen, TheBitsDoNotFollowOpenBlasThreads) {
  SetThreads set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  GetThreads get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  if (set == nullptr || get == nullptr) GTEST_SKIP() << "the BLAS here is not OpenBLAS";
  // Large enough for OpenBLAS to split its kernels over threads (its
  // results for a 228 x 228 Hessian already differ between 1 and 2).
  const int64_t n = 300;
  const Matrix a = test_matrix(n);
  Matrix work = a;
  set(1);
  const Pairs one = decompose(a, n, n, TVM_EIGEN_EVR);
  const Pairs one_low = decompose(a, n, 12, TVM_EIGEN_EVR);
  const double one_top = largest(work, n);
  const Matrix ring = ring_matrix(60);
  const Pairs one_ring = decompose(ring, 300, 300, TVM_EIGEN_AUTO);
  set(4);
  const Pairs four_ring = decompose(ring, 300, 300, TVM_EIGEN_AUTO);
  const Pairs four = decompose(a, n, n, TVM_EIGEN_EVR);
  const Pairs four_low = decompose(a, n, 12, TVM_EIGEN_EVR);
  const double four_top = largest(work, n);
  EXPECT_EQ(get(), 4) << "the caller's thread count is restored";
  set(1);
  EXPECT_TRUE(same_bits(one.values, four.values) && same_bits(one.vectors, four.vectors));
  EXPECT_TRUE(same_bits(one_low.values, four_low.values) &&
              same_bits(one_low.vectors, four_low.vectors));
  EXPECT_EQ(std::memcmp(&one_top, &four_top, sizeof(double)), 0);
  EXPECT_TRUE(same_bits(one_ring.values, four_ring.values) &&
              same_bits(one_ring.vectors, four_ring.vectors));
}

TEST(SymmetricEigen, BadRequestsAreRefusedNamingTheArgument) {
  const int64_t n = 4;
  Matrix a = test_matrix(n);
  std::vector<double> values(4), vectors(16);
  struct Case {
    int64_t n, count;
    int32_t driver;
    double poison;
    const char *starts;
  } cases[] = {
      {0, 1, TVM_EIGEN_EVR, 0.0, "n:"},
      {n, 0, TVM_EIGEN_EVR, 0.0, "count:"},
      {n, 5, TVM_EIGEN_EVR, 0.0, "count:"},
      {n, 2, TVM_EIGEN_EVD, 0.0, "count: dsyevd"},
      {n, n, 3, 0.0, "driver:"},
      {n, n, TVM_EIGEN_EVR, NAN, "matrix: element (2, 1)"},
  };
  for (const auto &c : cases) {
    Matrix work = a;
    if (std::isnan(c.poison)) work[2 + 1 * n] = c.poison;
    tvm_context status;
  tvm_context_init(&status);
    EXPECT_EQ(tvm_eigen_symmetric(c.n, work.data(), c.count, c.driver, values.data(),
                                  vectors.data(), &status),
              TVM_BAD_ARGUMENT);
    EXPECT_EQ(status.status.code, TVM_BAD_ARGUMENT);
    EXPECT_EQ(std::strncmp(status.status.message, c.starts, std::strlen(c.starts)), 0)
        << status.status.message;
  }
  tvm_context status;
  tvm_context_init(&status);
  EXPECT_EQ(tvm_eigen_symmetric(n, nullptr, n, TVM_EIGEN_EVR, values.data(), vectors.data(),
                                &status),
            TVM_BAD_ARGUMENT);
  struct TopCase {
    int64_t n;
    bool null_matrix, null_value;
    const char *starts;
  } tops[] = {{0, false, false, "n:"},
              {n, true, false, "matrix: NULL"},
              {n, false, true, "value: NULL"},
              {n, false, false, "matrix: element (2, 1)"}};
  for (const auto &c : tops) {
    Matrix work = a;
    work[2 + 1 * n] = NAN;
    double value = 0.0;
    tvm_context top_status;
    tvm_context_init(&top_status);
    EXPECT_EQ(tvm_eigen_largest(c.n, c.null_matrix ? nullptr : work.data(),
                                               c.null_value ? nullptr : &value, &top_status),
              TVM_BAD_ARGUMENT);
    EXPECT_EQ(std::strncmp(top_status.status.message, c.starts, std::strlen(c.starts)), 0)
        << top_status.status.message;
  }
}

// The context of an eigendecomposition: LAPACK's workspace is both the
// estimate and the peak, the stage is timed, and a callback that stops the
// call stops it before LAPACK starts, the results untouched.
TEST(SymmetricEigen, TheContextReportsTheWorkspaceAndCancels) {
  const int64_t n = 40;
  const Matrix a = test_matrix(n);
  std::vector<double> values(n, -1.0), vectors(n * n);
  Matrix work = a;
  tvm_context context;
  tvm_context_init(&context);
  ASSERT_EQ(tvm_eigen_symmetric(n, work.data(), n, TVM_EIGEN_EVD, values.data(), vectors.data(),
                                &context),
            TVM_OK);
  EXPECT_GT(context.estimate_bytes, n * 8);
  EXPECT_EQ(context.peak_bytes, context.estimate_bytes);
  ASSERT_EQ(context.stage_count, 1);
  EXPECT_STREQ(context.stages[0].name, "eigendecomposition");
  const tvm_progress stop = [](const char *, double, double, void *) { return 1; };
  context.progress = stop;
  std::fill(values.begin(), values.end(), -1.0);
  work = a;
  EXPECT_EQ(tvm_eigen_symmetric(n, work.data(), n, TVM_EIGEN_EVR, values.data(), vectors.data(),
                                &context),
            TVM_CANCELLED);
  EXPECT_EQ(context.status.code, TVM_CANCELLED);
  EXPECT_EQ(values[0], -1.0);
  double top = 0;
  EXPECT_EQ(tvm_eigen_largest(n, work.data(), &top, &context), TVM_CANCELLED);
}

}  // namespace
