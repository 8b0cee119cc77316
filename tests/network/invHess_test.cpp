// invHess against its literal version, the stated edge cases and its bad
// input.
#include "network_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tolvanex::test {
namespace {

struct EigenData {
  std::vector<double> left, right;  // n x n each
  std::vector<std::int32_t> modes;  // 1-based
  std::vector<double> lambda;
};

enum class ModeKind { identity, permuted, repeated };

EigenData random_eigen(std::mt19937_64 &rng, std::int32_t n, ModeKind kind, bool awkward) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  EigenData e;
  e.left = awkward ? awkward_vector(rng, nn) : uniform_vector(rng, nn);
  e.right = uniform_vector(rng, nn);
  e.modes.resize(n);
  std::iota(e.modes.begin(), e.modes.end(), 1);
  if (kind == ModeKind::permuted) std::shuffle(e.modes.begin(), e.modes.end(), rng);
  if (kind == ModeKind::repeated) {
    std::uniform_int_distribution<std::int32_t> any(1, n);
    for (auto &m : e.modes) m = any(rng);
  }
  e.lambda = uniform_vector(rng, n, 0.5, 20.0);
  if (awkward) e.lambda[rng() % n] = 0.0;  // infinities and NaN where it reaches
  return e;
}

std::vector<double> run(bool literal, std::int32_t n, std::int32_t skip, const EigenData &e,
                        bool same_vectors, std::vector<double> p) {
  auto *call = literal ? &reference::invHess : &::invHess;
  const double *right = same_vectors ? e.left.data() : e.right.data();
  call(&n, p.data(), e.left.data(), e.modes.data(), e.lambda.data(), &skip, right);
  return p;
}

// Orders around the vector widths (2 and 4), their multiples and the
// 32-element tiles; every skip count from 0 to n + 1 (odd and even numbers
// of used positions); mode lists in order, permuted and with repeats;
// V1 == V2 and V1 != V2; P pre-filled with sentinels or awkward values.
TEST(InvHess, MatchesLiteralOnRandomEigenData) {
  std::mt19937_64 rng(1234);
  for (std::int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 13, 18, 37, 66}) {
    for (ModeKind kind : {ModeKind::identity, ModeKind::permuted, ModeKind::repeated}) {
      const bool awkward = kind == ModeKind::repeated;
      const EigenData e = random_eigen(rng, n, kind, awkward);
      for (std::int32_t skip = 0; skip <= n + 1; ++skip) {
        for (bool same : {false, true}) {
          // Awkward starts (signed zeros among them) show an addition that
          // is skipped or regrouped, sentinels which elements are reached.
          const std::size_t nn = static_cast<std::size_t>(n) * n;
          const auto start = awkward ? awkward_vector(rng, nn) : sentinels(nn);
          SCOPED_TRACE(testing::Message() << "n = " << n << ", s = " << skip << ", kind "
                                          << static_cast<int>(kind) << ", V1 == V2: " << same);
          EXPECT_TRUE(SameBits(run(true, n, skip, e, same, start),
                               run(false, n, skip, e, same, start)));
        }
      }
    }
  }
}

// A larger order, whose tiles and last columns both occur, and a symmetric
// start: with V1 == V2 the result is symmetric to the bit.
TEST(InvHess, LargerOrderStaysSymmetric) {
  std::mt19937_64 rng(99);
  const std::int32_t n = 71;
  const EigenData e = random_eigen(rng, n, ModeKind::permuted, false);
  std::vector<double> start(static_cast<std::size_t>(n) * n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j <= i; ++j) start[i + j * n] = start[j + i * n] = 0.125 * (i - j);
  const auto p = run(false, n, 6, e, true, start);
  EXPECT_TRUE(SameBits(run(true, n, 6, e, true, start), p));
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < i; ++j)
      ASSERT_TRUE(SameBits({p[i + j * n]}, {p[j + i * n]})) << i << "," << j;
}

struct SmallCase {
  const char *what;
  std::int32_t n, skip;
  std::vector<double> vectors;  // V1 = V2
  std::vector<std::int32_t> modes;
  std::vector<double> lambda;
  std::vector<double> start, expected;
};

TEST(InvHess, StatedSmallCases) {
  const std::vector<double> identity{1, 0, 0, 1};
  const SmallCase cases[] = {
      {"n = 1 grows by exactly 1", 1, 0, {2}, {1}, {4}, {0.5}, {1.5}},
      {"n = 2, permuted modes pair positions with eigenvalues", 2, 0, identity, {2, 1}, {4, 8},
       {0, 0, 0, 0}, {0.125, 0, 0, 0.25}},
      {"n = 2, s = 1 uses position 1 only", 2, 1, identity, {2, 1}, {4, 8}, {0, 0, 0, 0},
       {0.125, 0, 0, 0}},
      {"s = n leaves P unchanged", 2, 2, identity, {2, 1}, {4, 8}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"s > n leaves P unchanged", 2, 5, identity, {2, 1}, {4, 8}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"an unzeroed P keeps its content plus the sum", 2, 0, identity, {2, 1}, {4, 8},
       {1, 2, 3, 4}, {1.125, 2, 3, 4.25}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = c.start;
    ::invHess(&c.n, p.data(), c.vectors.data(), c.modes.data(), c.lambda.data(), &c.skip,
              c.vectors.data());
    EXPECT_TRUE(SameBits(c.expected, p));
  }
}

// The lower element gains V1(i,k) * V2(j,k), not V1(j,k) * V2(i,k).
TEST(InvHess, LowerTriangleTakesTheUpperTerm) {
  const std::int32_t n = 2, skip = 0;
  const std::vector<double> left{1, 2, 0, 0}, right{3, 5, 0, 0};  // column 1 is zero
  const std::vector<std::int32_t> modes{1, 2};
  const std::vector<double> lambda{1, 1};
  std::vector<double> p(4, 0.0);
  ::invHess(&n, p.data(), left.data(), modes.data(), lambda.data(), &skip, right.data());
  // P(0,1) = P(1,0) = V1(0,0) * V2(1,0) = 5, not V1(1,0) * V2(0,0) = 6.
  EXPECT_TRUE(SameBits({3.0, 5.0, 5.0, 10.0}, p));
}

// Arguments that would address elements outside the arrays fill P with NaN;
// the arrays are exactly as long as stated, so AddressSanitizer sees any
// stray read.
struct BadCase {
  const char *what;
  std::int32_t skip;
  std::vector<std::int32_t> modes;
};

TEST(InvHess, BadInputFillsWithNaN) {
  const std::int32_t n = 3;
  const BadCase cases[] = {
      {"negative skip count", -1, {1, 2, 3}},
      {"very negative skip count", -2147483647 - 1, {1, 2, 3}},
      {"mode number 0 at a used position", 0, {1, 0, 3}},
      {"mode number n + 1 at a used position", 1, {2, 3, 4}},
      {"negative mode number at the last position", 2, {1, 2, -5}},
  };
  std::mt19937_64 rng(5);
  const auto vectors = uniform_vector(rng, 9);
  const std::vector<double> lambda{1, 2, 3};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> p = sentinels(9);
    ::invHess(&n, p.data(), vectors.data(), c.modes.data(), lambda.data(), &c.skip,
              vectors.data());
    EXPECT_TRUE(AllNaN(p.data(), p.size()));
  }
}

// Out-of-range mode numbers at skipped positions are never read, and
// n <= 0 or s >= n reads nothing at all.
TEST(InvHess, UnusedPositionsAndEmptyCallsReadNothing) {
  const std::int32_t n = 2, skip = 1;
  const std::vector<double> identity{1, 0, 0, 1}, lambda{-1, 8};
  const std::vector<std::int32_t> modes{99, 1};
  std::vector<double> p(4, 0.0);
  ::invHess(&n, p.data(), identity.data(), modes.data(), lambda.data(), &skip, identity.data());
  EXPECT_TRUE(SameBits({0.125, 0, 0, 0}, p));

  for (auto [order, s] : {std::pair{0, 0}, std::pair{-4, 0}, std::pair{3, 3}, std::pair{3, 7}}) {
    double untouched = 7.0;
    ::invHess(&order, &untouched, nullptr, nullptr, nullptr, &s, nullptr);
    EXPECT_EQ(untouched, 7.0);
  }
}

}  // namespace
}  // namespace tolvanex::test
