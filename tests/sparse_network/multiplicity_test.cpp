// The lowest modes of an exactly icosahedral network keep every copy of a
// repeated eigenvalue: for every K the sparse path's K values equal the K
// lowest non-zero eigenvalues of the same Hessian from LAPACK dsyevd, the
// multiplicities included, with orthonormal vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "network_fixture.hpp"
#include "tolvanex_models.h"

namespace {

using Matrix = std::array<double, 9>;  // row-major 3 x 3

Matrix product(const Matrix &a, const Matrix &b) {
  Matrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      c[3 * i + j] = (a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
  return c;
}

// Every entry of an icosahedral rotation in these axes is 0, +-1/2,
// +-phi/2, +-1/(2 phi) or +-1: snapping to the nearest keeps each product
// exact, so the group is closed bit for bit.
Matrix snapped(Matrix m) {
  const double phi = (1 + std::sqrt(5.0)) / 2;
  const double exact[] = {0.0, 0.5, phi / 2, 1 / (2 * phi), 1.0};
  for (double &v : m) {
    double best = 0;
    for (double e : exact)
      if (std::fabs(std::fabs(v) - e) < std::fabs(std::fabs(v) - best)) best = e;
    v = std::copysign(best, v);
    if (best == 0) v = 0;
  }
  return m;
}

// The 60 rotations: the closure of a 2-fold about z, a 3-fold about
// (1, 1, 1) and a 5-fold about (0, 1, phi).
std::vector<Matrix> icosahedral_group() {
  const double phi = (1 + std::sqrt(5.0)) / 2;
  const Matrix two{-1, 0, 0, 0, -1, 0, 0, 0, 1};
  const Matrix three{0, 0, 1, 1, 0, 0, 0, 1, 0};
  // 72 degrees about (0, 1, phi) / |.|, by Rodrigues' formula.
  const double norm = std::sqrt(1 + phi * phi), a[3] = {0, 1 / norm, phi / norm};
  const double c = std::cos(2 * M_PI / 5), s = std::sin(2 * M_PI / 5);
  Matrix five{};
  const double cross[9] = {0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      five[3 * i + j] = (i == j ? c : 0) + (1 - c) * a[i] * a[j] + s * cross[3 * i + j];
  five = snapped(five);
  std::vector<Matrix> group{Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (size_t next = 0; next < group.size(); ++next)
    for (const Matrix &g : {two, three, five}) {
      const Matrix p = snapped(product(group[next], g));
      bool seen = false;
      for (const Matrix &m : group) seen = seen || m == p;
      if (!seen) group.push_back(p);
    }
  return group;
}

// 60 copies of a unit of three nodes at generic places near a radius of
// 15 A, every spring of 9 A: 180 nodes whose ANM levels have the
// icosahedral multiplicities 1, 3, 4 and 5.
sparse_test::Network icosahedral_shell() {
  const double unit[3][3] = {{2.1, 3.3, 14.2}, {4.6, 1.2, 13.1}, {0.7, 5.9, 12.4}};
  std::vector<double> xyz;
  for (const Matrix &r : icosahedral_group())
    for (const auto &p : unit)
      for (int i = 0; i < 3; ++i)
        xyz.push_back((r[3 * i] * p[0] + r[3 * i + 1] * p[1]) + r[3 * i + 2] * p[2]);
  return sparse_test::with_contacts(std::move(xyz), 9.0, 0);
}

// The sizes of the levels (values within 1e-9 relative) of ascending values.
std::vector<int> levels(const std::vector<double> &values) {
  std::vector<int> sizes;
  for (size_t t = 0; t < values.size(); ++t)
    if (t > 0 && values[t] - values[t - 1] <= 1e-9 * values[t])
      ++sizes.back();
    else
      sizes.push_back(1);
  return sizes;
}

TEST(SparseMultiplicity, EveryKKeepsEveryCopyOfARepeatedEigenvalue) {
  const sparse_test::Network net = icosahedral_shell();
  ASSERT_EQ(icosahedral_group().size(), 60u);
  const int64_t dim = 3 * net.n;
  const sparse_test::Eigen e = sparse_test::eigen(sparse_test::dense_matrix(net, TVM_ENM_ANM), dim);
  const int64_t kmax = 40;
  const std::vector<double> want(e.values.begin() + 6, e.values.begin() + 6 + kmax);
  // The fixture is symmetric: its lowest levels are repeated, a 5 among them.
  const std::vector<int> sizes = levels(want);
  ASSERT_LT(sizes.size(), 20u);
  ASSERT_NE(std::find(sizes.begin(), sizes.end(), 5), sizes.end());

  tvm_enm *raw = nullptr;
  sparse_test::Context st;
  int64_t loose = 0;
  ASSERT_EQ(tvm_enm_new(TVM_ENM_ANM, net.n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                        net.pi.data(), net.pj.data(), net.k.data(), TVM_ORDERING_DEFAULT, nullptr,
                        &loose, &raw, &st),
            TVM_OK)
      << st.message();
  const std::unique_ptr<tvm_enm, void (*)(tvm_enm *)> h(raw, tvm_enm_free);
  for (int64_t k = 1; k <= kmax; ++k) {
    std::vector<double> values(k), vectors(k * dim);
    ASSERT_EQ(tvm_enm_lowest_modes(h.get(), k, 0, values.data(), vectors.data(), &st), TVM_OK)
        << st.message();
    double worst = 0;
    for (int64_t t = 0; t < k; ++t)
      worst = std::max(worst, std::fabs(values[t] - want[t]) / want[t]);
    EXPECT_LE(worst, 1e-10) << "K = " << k;
    // Each copy a vector of its own: V^T V = I.
    double off = 0;
    for (int64_t a = 0; a < k; ++a)
      for (int64_t b = 0; b <= a; ++b) {
        double dot = 0;
        for (int64_t p = 0; p < dim; ++p) dot += vectors[a * dim + p] * vectors[b * dim + p];
        off = std::max(off, std::fabs(dot - (a == b ? 1.0 : 0.0)));
      }
    EXPECT_LE(off, 1e-8) << "K = " << k;
  }
}

// A GNM chain of 30 nodes (generic second-neighbour springs) with 10
// leaves on its first node, each by a unit spring: every vector on the
// leaves summing to zero is a mode of eigenvalue 1, a level of 9 copies
// among distinct ones, more than a block of 6 holds. The run must widen its
// block; the K values equal the dense ones for every K.
TEST(SparseMultiplicity, ALevelWiderThanTheBlockIsFoundWhole) {
  const int64_t chain = 30, leaves = 10, n = chain + leaves;
  sparse_test::Network net;
  net.n = n;
  for (int64_t i = 0; i < n; ++i)
    net.xyz.insert(net.xyz.end(), {static_cast<double>(i), static_cast<double>((i * i) % 7), 0.5});
  auto spring = [&](int64_t i, int64_t j, double k) {
    net.pi.push_back(i);
    net.pj.push_back(j);
    net.k.push_back(k);
  };
  for (int64_t i = 0; i + 1 < chain; ++i) spring(i, i + 1, 1.0);
  for (int64_t i = 0; i + 2 < chain; ++i)
    spring(i, i + 2, 0.3 + 0.05 * static_cast<double>((i * 7) % 11));
  for (int64_t l = chain; l < n; ++l) spring(0, l, 1.0);
  const sparse_test::Eigen e = sparse_test::eigen(sparse_test::dense_matrix(net, TVM_ENM_GNM), n);
  const std::vector<double> want(e.values.begin() + 1, e.values.end());
  ASSERT_EQ(std::count_if(want.begin(), want.end(),
                          [](double v) { return std::fabs(v - 1.0) <= 1e-12; }),
            leaves - 1);

  tvm_enm *raw = nullptr;
  sparse_test::Context st;
  int64_t loose = 0;
  ASSERT_EQ(tvm_enm_new(TVM_ENM_GNM, n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                        net.pi.data(), net.pj.data(), net.k.data(), TVM_ORDERING_DEFAULT, nullptr,
                        &loose, &raw, &st),
            TVM_OK)
      << st.message();
  const std::unique_ptr<tvm_enm, void (*)(tvm_enm *)> h(raw, tvm_enm_free);
  for (int64_t k = 1; k <= 25; ++k) {
    std::vector<double> values(k), vectors(k * n);
    ASSERT_EQ(tvm_enm_lowest_modes(h.get(), k, 0, values.data(), vectors.data(), &st), TVM_OK)
        << "K = " << k << ": " << st.message();
    for (int64_t t = 0; t < k; ++t)
      EXPECT_NEAR(values[t], want[t], 1e-10 * want[t]) << "K = " << k << ", mode " << t;
  }
}

}  // namespace
