// The selected inversion against the dense inverse of the factored matrix,
// on every entry of the factor's pattern.
#include <gtest/gtest.h>

#include <cholmod.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "network_fixture.hpp"
#include "selected_inverse.hpp"

extern "C" void dpotrf_(const char *, const int *, double *, const int *, int *);
extern "C" void dpotri_(const char *, const int *, double *, const int *, int *);

namespace {

// A weighted 3D grid Laplacian (7-point, random weights) plus random long
// links and a diagonal shift: symmetric positive definite, with separators
// of several sizes, so the factor has many supernodes of different shapes.
struct Matrix {
  int64_t n;
  std::vector<double> dense;  // n x n
};

Matrix grid_matrix(int side, uint64_t seed) {
  sparse_test::Random r(seed);
  Matrix m;
  m.n = static_cast<int64_t>(side) * side * side;
  m.dense.assign(static_cast<size_t>(m.n * m.n), 0.0);
  auto link = [&](int64_t a, int64_t b, double w) {
    m.dense[a + m.n * b] -= w;
    m.dense[b + m.n * a] -= w;
    m.dense[a + m.n * a] += w;
    m.dense[b + m.n * b] += w;
  };
  auto id = [&](int x, int y, int z) { return x + side * (y + static_cast<int64_t>(side) * z); };
  for (int z = 0; z < side; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        if (x + 1 < side) link(id(x, y, z), id(x + 1, y, z), 0.5 + r.uniform());
        if (y + 1 < side) link(id(x, y, z), id(x, y + 1, z), 0.5 + r.uniform());
        if (z + 1 < side) link(id(x, y, z), id(x, y, z + 1), 0.5 + r.uniform());
      }
  for (int t = 0; t < 20; ++t)
    link(static_cast<int64_t>(r.uniform() * m.n), static_cast<int64_t>(r.uniform() * m.n) / 2 * 2,
         0.1 + r.uniform());
  for (int64_t i = 0; i < m.n; ++i) m.dense[i + m.n * i] += 0.01;
  return m;
}

struct Common {
  cholmod_common c;
  Common() {
    cholmod_l_start(&c);
    c.print = 0;
    c.supernodal = CHOLMOD_SUPERNODAL;
  }
  ~Common() { cholmod_l_finish(&c); }
};

TEST(SelectedInverse, EqualsDenseInverseOnThePattern) {
  const Matrix m = grid_matrix(8, 5);
  const int64_t n = m.n;
  Common common;
  cholmod_common *c = &common.c;
  int64_t nz = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) nz += m.dense[i + n * j] != 0;
  cholmod_sparse *a = cholmod_l_allocate_sparse(n, n, nz, 1, 1, 1, CHOLMOD_REAL, c);
  auto *ap = static_cast<int64_t *>(a->p);
  auto *ai = static_cast<int64_t *>(a->i);
  auto *ax = static_cast<double *>(a->x);
  int64_t at = 0;
  for (int64_t j = 0; j < n; ++j) {
    ap[j] = at;
    for (int64_t i = 0; i <= j; ++i)
      if (m.dense[i + n * j] != 0) {
        ai[at] = i;
        ax[at++] = m.dense[i + n * j];
      }
  }
  ap[n] = at;
  cholmod_factor *l = cholmod_l_analyze(a, c);
  ASSERT_TRUE(cholmod_l_factorize(a, l, c));
  ASSERT_TRUE(l->is_super);
  ASSERT_GT(l->nsuper, 20u);

  const std::vector<double> z =
      tolvanex::models::sparse::selected_inverse(l, 1, [](double, double) {});
  // Dense inverse of the permuted matrix P A P^T.
  const auto *perm = static_cast<const int64_t *>(l->Perm);
  std::vector<double> inv(static_cast<size_t>(n * n));
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) inv[i + n * j] = m.dense[perm[i] + n * perm[j]];
  const int ni = static_cast<int>(n);
  int info = 0;
  dpotrf_("L", &ni, inv.data(), &ni, &info);
  ASSERT_EQ(info, 0);
  dpotri_("L", &ni, inv.data(), &ni, &info);
  ASSERT_EQ(info, 0);
  double scale = 0;
  for (int64_t i = 0; i < n; ++i) scale = std::max(scale, inv[i + n * i]);
  const auto *super = static_cast<const int64_t *>(l->super);
  const auto *pi = static_cast<const int64_t *>(l->pi);
  const auto *px = static_cast<const int64_t *>(l->px);
  const auto *s = static_cast<const int64_t *>(l->s);
  double worst = 0;
  int64_t checked = 0;
  for (size_t k = 0; k < l->nsuper; ++k) {
    const int64_t nrow = pi[k + 1] - pi[k];
    for (int64_t col = super[k]; col < super[k + 1]; ++col)
      for (int64_t t = col - super[k]; t < nrow; ++t) {
        const int64_t row = s[pi[k] + t];
        const double want = inv[row + n * col];  // row >= col: the lower triangle
        worst = std::max(worst, std::fabs(z[px[k] + t + (col - super[k]) * nrow] - want));
        ++checked;
      }
  }
  EXPECT_GT(checked, 10 * n);
  EXPECT_LE(worst, 1e-12 * scale);

  // The same bits on several threads (the tree schedule differs).
  const std::vector<double> z3 =
      tolvanex::models::sparse::selected_inverse(l, 3, [](double, double) {});
  ASSERT_EQ(z3.size(), z.size());
  EXPECT_EQ(0, std::memcmp(z.data(), z3.data(), z.size() * sizeof(double)));
  cholmod_l_free_factor(&l, c);
  cholmod_l_free_sparse(&a, c);
}

// A 14^3 grid with 27-point coupling: separators of hundreds of rows, so
// the large products are cut into several panels and run on several
// threads. The values must equal the dense inverse's and the bits must not
// move with the thread count.
TEST(SelectedInverse, PanelsAreExactAndGiveTheSameBitsOnAnyThreadCount) {
  const int side = 14;
  const int64_t n = int64_t{side} * side * side;
  Common common;
  cholmod_common *c = &common.c;
  cholmod_sparse *a = cholmod_l_allocate_sparse(n, n, 14 * n, 1, 1, 1, CHOLMOD_REAL, c);
  auto *ap = static_cast<int64_t *>(a->p);
  auto *ai = static_cast<int64_t *>(a->i);
  auto *ax = static_cast<double *>(a->x);
  sparse_test::Random r(9);
  int64_t at = 0;
  for (int64_t j = 0; j < n; ++j) {  // column j: its lower-numbered neighbours, then j
    ap[j] = at;
    const int64_t x = j % side, y = (j / side) % side, zc = j / (int64_t{side} * side);
    for (int64_t dz = -1; dz <= 0; ++dz)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t i = j + dx + side * (dy + side * dz);
          if (i >= j || x + dx < 0 || x + dx >= side || y + dy < 0 || y + dy >= side ||
              zc + dz < 0)
            continue;
          ai[at] = i;
          ax[at++] = -0.1 - 0.2 * r.uniform();
        }
    ai[at] = j;
    ax[at++] = 9.0;
  }
  ap[n] = at;
  cholmod_factor *l = cholmod_l_analyze(a, c);
  ASSERT_TRUE(cholmod_l_factorize(a, l, c));
  ASSERT_TRUE(l->is_super);
  const auto *super = static_cast<const int64_t *>(l->super);
  const auto *pi = static_cast<const int64_t *>(l->pi);
  bool exercised = false;  // a product split in panels and run in parallel
  for (size_t k = 0; k < l->nsuper; ++k) {
    const int64_t nc = super[k + 1] - super[k], nr = pi[k + 1] - pi[k] - nc;
    exercised = exercised || (static_cast<double>(nr) * nr * nc > double{1 << 21} &&
                              (nr > 256 || nc > 256));
  }
  ASSERT_TRUE(exercised);
  const auto none = [](double, double) {};
  const std::vector<double> z1 = tolvanex::models::sparse::selected_inverse(l, 1, none);
  // Against the dense inverse of the permuted matrix, on the pattern.
  {
    const auto *perm = static_cast<const int64_t *>(l->Perm);
    const auto *px = static_cast<const int64_t *>(l->px);
    const auto *ls = static_cast<const int64_t *>(l->s);
    std::vector<int64_t> where(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) where[perm[k]] = k;
    std::vector<double> inv(static_cast<size_t>(n * n), 0.0);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t e = ap[j]; e < ap[j + 1]; ++e) {
        const int64_t r = where[ai[e]], q = where[j];
        inv[std::max(r, q) + n * std::min(r, q)] = ax[e];
      }
    const int ni = static_cast<int>(n);
    int info = 0;
    dpotrf_("L", &ni, inv.data(), &ni, &info);
    ASSERT_EQ(info, 0);
    dpotri_("L", &ni, inv.data(), &ni, &info);
    ASSERT_EQ(info, 0);
    double worst = 0, scale = 0;
    for (int64_t i = 0; i < n; ++i) scale = std::max(scale, inv[i + n * i]);
    for (size_t k = 0; k < l->nsuper; ++k) {
      const int64_t nrow = pi[k + 1] - pi[k];
      for (int64_t col = super[k]; col < super[k + 1]; ++col)
        for (int64_t t = col - super[k]; t < nrow; ++t)
          worst = std::max(worst, std::fabs(z1[px[k] + t + (col - super[k]) * nrow] -
                                            inv[ls[pi[k] + t] + n * col]));
    }
    EXPECT_LE(worst, 1e-12 * scale);
  }
  for (int threads : {2, 4}) {
    const std::vector<double> zt = tolvanex::models::sparse::selected_inverse(l, threads, none);
    EXPECT_EQ(0, std::memcmp(z1.data(), zt.data(), z1.size() * sizeof(double))) << threads;
  }
  // Every supernode over 64 KB counted large and a budget that holds one of
  // them: the large ones wait for each other, the bits stay.
  std::vector<double> zb(z1.size());
  tolvanex::models::sparse::selected_inverse(
      l, zb.data(), 4, tolvanex::models::sparse::selected_inverse_workspace(l, 1) + 4 * 65536,
      65536, none);
  EXPECT_EQ(0, std::memcmp(z1.data(), zb.data(), z1.size() * sizeof(double)));
  cholmod_l_free_factor(&l, c);
  cholmod_l_free_sparse(&a, c);
}

}  // namespace
