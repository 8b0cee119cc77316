// buildHess against its literal version, the stated edge cases, and a
// Hessian beyond 2^31 elements.
#include "network_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace tolvanex::test {
namespace {

struct HessInputs {
  std::vector<std::int32_t> map;
  std::vector<double> g, dx, dy, dz, s;
};

// Contact maps holding 0, 1, 2, -1 and 7 anywhere, the diagonal included,
// and asymmetric; spring constants and differences that differ by
// direction, with signed zeros, infinities and NaN among them; squared
// distances that are sometimes 0.
HessInputs random_inputs(std::mt19937_64 &rng, std::size_t n) {
  HessInputs in{mixed_map(rng, n * n),      awkward_vector(rng, n * n),
                awkward_vector(rng, n * n), awkward_vector(rng, n * n),
                awkward_vector(rng, n * n), uniform_vector(rng, n * n, 0.1, 50.0)};
  std::uniform_int_distribution<int> rare(0, 9);
  for (auto &f : in.s)
    if (rare(rng) == 0) f = rare(rng) < 5 ? 0.0 : awkward_double(rng);
  return in;
}

std::vector<double> run(bool literal, std::int32_t n, const HessInputs &in,
                        std::vector<double> hessian) {
  auto *call = literal ? &reference::buildHess : &::buildHess;
  call(&n, in.map.data(), hessian.data(), in.g.data(), in.dx.data(), in.dy.data(),
       in.dz.data(), in.s.data());
  return hessian;
}

TEST(BuildHess, MatchesLiteralOnRandomMaps) {
  std::mt19937_64 rng(7);
  for (std::int32_t n : {1, 2, 3, 7, 20, 41}) {
    for (int round = 0; round < 4; ++round) {
      const HessInputs in = random_inputs(rng, n);
      const auto start = sentinels(9u * n * n, -500.0);
      SCOPED_TRACE(testing::Message() << "N = " << n << ", round " << round);
      EXPECT_TRUE(SameBits(run(true, n, in, start), run(false, n, in, start)));
    }
  }
}

// The chain contactDist -> buildHess on the stated two-node example.
TEST(BuildHess, TwoNodesThroughContactDist) {
  std::int32_t n = 2;
  const double x[] = {0, 3}, y[] = {0, 0}, z[] = {0, 0}, cutoff = 9.0;
  std::vector<std::int32_t> map(4, 0);
  std::vector<double> dx(4, 0.0), dy(4, 0.0), dz(4, 0.0), s(4, 0.0), g(4, 1.0);
  ::contactDist(map.data(), dx.data(), dy.data(), dz.data(), s.data(), &n, &cutoff, x, y, z);
  std::vector<double> h(36, 0.0);
  ::buildHess(&n, map.data(), h.data(), g.data(), dx.data(), dy.data(), dz.data(), s.data());
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col) {
      const double v = h[row + 6 * col];
      const bool same_node = row / 3 == col / 3;
      if (row % 3 == 0 && col % 3 == 0)
        EXPECT_EQ(v, same_node ? 1.0 : -1.0) << row << "," << col;
      else if (same_node)  // +0.0 plus a zero of either sign stays +0.0
        EXPECT_TRUE(SameBits({0.0}, {v})) << row << "," << col;
      else  // assigned zeros of either sign
        EXPECT_EQ(v, 0.0) << row << "," << col;
    }
}

// One-node-pair maps on a Hessian pre-filled with sentinels.
struct MapCase {
  const char *what;
  std::int32_t map[4];  // column-major 2 x 2
};

TEST(BuildHess, WhatEachMapEntryWrites) {
  const MapCase cases[] = {
      {"contact (0,1) only", {0, 0, 1, 0}},
      {"contacts both ways", {0, 1, 1, 0}},
      {"2 and -1 are no contacts", {0, 2, -1, 0}},
      {"1 on the diagonal is no contact", {1, 0, 1, 1}},
  };
  // (0,1) and (1,0) carry different springs so their terms differ.
  const std::vector<double> g{5, 2, 3, 5}, dx{9, -1, -1, 9}, dy{9, 2, 2, 9}, dz{9, 0.5, 0.5, 9},
      s{9, 7, 7, 9};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HessInputs in{{c.map, c.map + 4}, g, dx, dy, dz, s};
    const auto start = sentinels(36, 100.0);
    const auto h = run(false, 2, in, start);
    EXPECT_TRUE(SameBits(run(true, 2, in, start), h));
    // Spot checks of the stated rules, independent of the oracle.
    const double u[3] = {-1, 2, 0.5};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const std::size_t diag0 = a + 6 * b, block01 = a + 6 * (3 + b);
        const std::size_t diag1 = (3 + a) + 6 * (3 + b), block10 = (3 + a) + 6 * b;
        const double t01 = ((3.0 * u[a]) * u[b]) / 7.0, t10 = ((2.0 * u[a]) * u[b]) / 7.0;
        const bool c01 = c.map[2] == 1, c10 = c.map[1] == 1;
        EXPECT_EQ(h[diag0], c01 ? start[diag0] + t01 : start[diag0]);
        EXPECT_EQ(h[block01], c01 ? (((-3.0) * u[a]) * u[b]) / 7.0 : start[block01]);
        EXPECT_EQ(h[diag1], c10 ? start[diag1] + t10 : start[diag1]);
        EXPECT_EQ(h[block10], c10 ? (((-2.0) * u[a]) * u[b]) / 7.0 : start[block10]);
      }
  }
}

// Two coincident nodes in contact: 0/0 in all eighteen elements of a visit,
// and the diagonal block stays NaN after later contacts of the node.
TEST(BuildHess, CoincidentNodesGiveNaN) {
  std::int32_t n = 3;
  const double x[] = {1, 1, 4}, y[] = {2, 2, 2}, z[] = {0, 0, 0}, cutoff = 100.0;
  std::vector<std::int32_t> map(9, 0);
  std::vector<double> dx(9, 0.0), dy(9, 0.0), dz(9, 0.0), s(9, 0.0), g(9, 1.0);
  ::contactDist(map.data(), dx.data(), dy.data(), dz.data(), s.data(), &n, &cutoff, x, y, z);
  std::vector<double> h(81, 0.0);
  ::buildHess(&n, map.data(), h.data(), g.data(), dx.data(), dy.data(), dz.data(), s.data());
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      EXPECT_TRUE(std::isnan(h[a + 9 * b])) << "diagonal block of node 0";
      EXPECT_TRUE(std::isnan(h[a + 9 * (3 + b)])) << "block (0, 1)";
      EXPECT_FALSE(std::isnan(h[a + 9 * (6 + b)])) << "block (0, 2)";
    }
}

TEST(BuildHess, NoNodesWriteNothing) {
  for (std::int32_t n : {0, -1}) {
    double h = 42.0;
    ::buildHess(&n, nullptr, &h, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(h, 42.0);
  }
}

// Zero-filled anonymous memory that is only backed where it is touched.
class LazyBuffer {
 public:
  explicit LazyBuffer(std::size_t bytes) : bytes_(bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : p;
  }
  ~LazyBuffer() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  LazyBuffer(const LazyBuffer &) = delete;
  LazyBuffer &operator=(const LazyBuffer &) = delete;
  template <class T>
  T *as() const {
    return static_cast<T *>(data_);
  }

 private:
  std::size_t bytes_;
  void *data_;
};

// N = 15448: the Hessian has (3N)^2 > 2^31 elements, and the blocks of the
// last two nodes lie past flat index 2^31 - 1. Only touched pages are backed.
TEST(BuildHess, HessianBeyondTwoToThe31Elements) {
  std::int32_t n = 15448;
  const std::size_t nn = static_cast<std::size_t>(n) * n, order = 3u * n;
  LazyBuffer map(nn * 4), g(nn * 8), dx(nn * 8), dy(nn * 8), dz(nn * 8), s(nn * 8),
      h(order * order * 8);
  ASSERT_TRUE(map.as<void>() && g.as<void>() && dx.as<void>() && dy.as<void>() &&
              dz.as<void>() && s.as<void>() && h.as<void>());
  const std::size_t r = n - 1, c = n - 2, at = r + c * n;
  map.as<std::int32_t>()[at] = 1;
  g.as<double>()[at] = 2.0;
  dx.as<double>()[at] = 1.0;
  dy.as<double>()[at] = -2.0;
  dz.as<double>()[at] = 3.0;
  s.as<double>()[at] = 14.0;
  ::buildHess(&n, map.as<std::int32_t>(), h.as<double>(), g.as<double>(), dx.as<double>(),
              dy.as<double>(), dz.as<double>(), s.as<double>());
  const double u[3] = {1.0, -2.0, 3.0};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b) {
      const double t = ((2.0 * u[a]) * u[b]) / 14.0;
      EXPECT_EQ(h.as<double>()[(3 * r + a) + (3 * r + b) * order], t);
      EXPECT_EQ(h.as<double>()[(3 * r + a) + (3 * c + b) * order], -t);
    }
  EXPECT_GT((3 * r) + (3 * c) * order, std::size_t{2147483647});
}

}  // namespace
}  // namespace tolvanex::test
