// initM: the coupling matrix against its literal version on random pair
// lists, the stated edge cases by hand, and the bad-input fill.
#include "tolvanex.h"

#include "bits.hpp"
#include "reference/assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tolvanex::test::AllNaN;
using tolvanex::test::SameBits;
using tolvanex::test::same_bits;

// The inputs of one call. M starts as sentinels, so every element the call
// leaves alone is visible.
struct Coupling {
  std::int32_t n = 0;
  std::vector<std::int32_t> first, second, F;
  std::vector<double> A, B;
  double w = 1.0, s = 1.0;

  explicit Coupling(std::int32_t order)
      : n(order), F(std::size_t(order) * order, 0), A(F.size(), 0.0), B(F.size(), 0.0) {}

  std::size_t at(std::int32_t x, std::int32_t y) const { return std::size_t(x) + std::size_t(y) * n; }
  void list(std::int32_t a, std::int32_t b) {
    first.push_back(a);
    second.push_back(b);
  }
  std::int32_t count() const { return static_cast<std::int32_t>(first.size()); }

  std::vector<double> run_library() const {
    std::vector<double> M = tolvanex::test::sentinels(F.size());
    const std::int32_t c = count();
    initM(first.data(), second.data(), &n, &c, F.data(), A.data(), B.data(), &w, &s, M.data());
    return M;
  }
  std::vector<double> run_literal() const {
    std::vector<double> M = tolvanex::test::sentinels(F.size());
    const std::int32_t c = count();
    tolvanex::reference::initM(first.data(), second.data(), &n, &c, F.data(), A.data(), B.data(),
                               &w, &s, M.data());
    return M;
  }
};

// A pair list mixing the kinds whose handling differs: diagonal (index 0
// and others), consecutive in both orders, distant, and repeats.
void list_random_pairs(Coupling &c, std::mt19937_64 &rng, int count) {
  std::uniform_int_distribution<std::int32_t> index(0, c.n - 1);
  for (int p = 0; p < count; ++p) {
    const std::int32_t a = index(rng);
    switch (rng() % 6) {
      case 0: c.list(a, a); break;
      case 1: c.list(0, 0); break;
      case 2: if (a + 1 < c.n) c.list(a, a + 1); else c.list(a, a); break;
      case 3: if (a + 1 < c.n) c.list(a + 1, a); else c.list(a, 0); break;
      case 4: c.list(a, index(rng)); break;
      default:
        if (c.count() > 0) {
          const std::size_t q = rng() % c.first.size();
          c.list(c.first[q], c.second[q]);
        } else {
          c.list(a, a);
        }
    }
  }
}

void fill_random(Coupling &c, std::mt19937_64 &rng) {
  const std::int32_t flags[] = {0, 1, 2, -1};
  for (auto &f : c.F) f = flags[rng() % 4];
  for (auto &v : c.A) v = tolvanex::test::awkward_double(rng);
  for (auto &v : c.B) v = tolvanex::test::awkward_double(rng);
  c.w = tolvanex::test::awkward_double(rng);
}

TEST(initM, MatchesLiteralOnRandomPairLists) {
  const double scales[] = {1.0, 0.0, -0.0, -2.5, 77.0, 1e-310, 5e-324, -1e-300, 3e300};
  const std::int32_t orders[] = {1, 2, 3, 4, 7, 16};
  std::mt19937_64 rng(7);
  for (std::int32_t n : orders) {
    for (double s : scales) {
      for (int trial = 0; trial < 6; ++trial) {
        Coupling c(n);
        fill_random(c, rng);
        c.s = (trial == 5) ? tolvanex::test::awkward_double(rng) : s;
        list_random_pairs(c, rng, 1 + int(rng() % (3 * n)));
        ASSERT_TRUE(SameBits(c.run_literal(), c.run_library()))
            << "n=" << n << " s=" << c.s << " pairs=" << c.count();
      }
    }
  }
}

// Every element listed, in column order: each diagonal sums a full row and
// column of terms, and each off-diagonal pair is assigned twice.
TEST(initM, MatchesLiteralWithEveryPairListed) {
  std::mt19937_64 rng(11);
  for (std::int32_t n : {2, 5, 33}) {
    Coupling c(n);
    fill_random(c, rng);
    c.s = 0.75;
    for (std::int32_t b = 0; b < n; ++b)
      for (std::int32_t a = 0; a < n; ++a) c.list(a, b);
    EXPECT_TRUE(SameBits(c.run_literal(), c.run_library())) << "n=" << n;
  }
}

// pairCount 0 or negative: nothing but the count is read (every other
// pointer is null) and M keeps its content.
TEST(initM, NoPairsReadsNothingWritesNothing) {
  for (std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    std::vector<double> M = tolvanex::test::sentinels(4);
    const std::vector<double> before = M;
    initM(nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
          M.data());
    EXPECT_TRUE(SameBits(before, M)) << "pairCount=" << count;
  }
}

// The stated entries by hand, with values chosen so that every sum is exact
// unless a rule is broken. A = 1 and B = 2 everywhere (general term 1),
// w = 3, s = 2; F(1, 2) = 1 switches the weighted term of pair (1, 2) on.
struct HandCase {
  const char *what;
  std::int32_t a, b;
  double expected;  // at (a, b) and (b, a)
};

TEST(initM, StatedEntriesByHand) {
  const HandCase cases[] = {
      // -1 - 1, times s
      {"distant pair", 0, 3, -4.0},
      {"distant pair, lower triangle", 3, 1, -4.0},
      // -(A(1,2) w) - 0 = -3, times s; both orders the same
      {"consecutive, flag on", 1, 2, -6.0},
      {"consecutive, flag on, descending order", 2, 1, -6.0},
      // -(+0) - (+0) = -0, times s: the flag 2 at (2, 3) and 0 at (0, 1)
      // switch the term off even though B is not zero there
      {"consecutive, flag 2", 2, 3, -0.0},
      {"consecutive, flag 0", 1, 0, -0.0},
      // j = 0: (0 + 0), j = 1: 1 + 1, j = 2: (3 + 0), j = 3: 1 + 1 -> 7, times s
      {"diagonal 1 starts from 0", 1, 1, 14.0},
      // j = 0: 1 + 1, j = 1: (0 + 3), j = 2: 1 + 1, j = 3: (0 + 0) -> 7
      {"diagonal 2 takes the term of (1, 2) once", 2, 2, 14.0},
      // -10/2 = -5; j = 0: 1 + 1, j = 1: (0 + 0), j = 2, 3: 2 each -> 1
      {"diagonal 0 starts from -10 / s", 0, 0, 2.0},
  };
  for (const HandCase &h : cases) {
    Coupling c(4);
    for (auto &v : c.A) v = 1.0;
    for (auto &v : c.B) v = 2.0;
    c.F[c.at(1, 2)] = 1;
    c.F[c.at(2, 3)] = 2;
    c.F[c.at(2, 1)] = 1;  // off the superdiagonal: no effect
    c.F[c.at(0, 3)] = 1;  // not consecutive: no effect
    c.w = 3.0;
    c.s = 2.0;
    c.list(h.a, h.b);
    const std::vector<double> M = c.run_library();
    std::vector<double> expected = tolvanex::test::sentinels(M.size());
    expected[c.at(h.a, h.b)] = h.expected;
    expected[c.at(h.b, h.a)] = h.expected;
    EXPECT_TRUE(SameBits(expected, M)) << h.what;
  }
}

// The index-0 offset is divided by s and multiplied back, not simplified:
// for s = 77, 77 * (-10 / 77) is -9.999999999999998. With s = 0 it is NaN,
// while other listed entries with finite terms become zeros.
TEST(initM, OffsetOfIndexZeroIsNotSimplified) {
  Coupling one(1);
  one.s = 77.0;
  one.list(0, 0);
  EXPECT_TRUE(same_bits(-9.999999999999998, one.run_library()[0]));
  one.A[0] = 3.0;
  one.B[0] = 0.5;  // P(0, 0) = 0.75 twice
  EXPECT_TRUE(same_bits(77.0 * (-10.0 / 77.0 + 1.5), one.run_library()[0]));

  Coupling zero(3);
  for (auto &v : zero.A) v = 1.0;
  for (auto &v : zero.B) v = 1.0;
  zero.s = 0.0;
  zero.list(0, 0);
  zero.list(1, 1);
  zero.list(0, 2);
  const std::vector<double> M = zero.run_library();
  EXPECT_TRUE(std::isnan(M[zero.at(0, 0)]));
  EXPECT_TRUE(same_bits(0.0, M[zero.at(1, 1)]));
  EXPECT_TRUE(same_bits(-0.0, M[zero.at(0, 2)]));  // 0 * -1
}

// Only the superdiagonal of F can change a result: scrambling every other
// flag leaves the bits of M as they were.
TEST(initM, FlagsOffTheSuperdiagonalChangeNothing) {
  std::mt19937_64 rng(5);
  Coupling c(9);
  fill_random(c, rng);
  for (std::int32_t b = 0; b < c.n; ++b)
    for (std::int32_t a = 0; a < c.n; ++a) c.list(a, b);
  const std::vector<double> before = c.run_library();
  for (std::int32_t y = 0; y < c.n; ++y)
    for (std::int32_t x = 0; x < c.n; ++x)
      if (y != x + 1) c.F[c.at(x, y)] = (c.F[c.at(x, y)] == 1) ? 0 : 1;
  EXPECT_TRUE(SameBits(before, c.run_library()));
}

// A listed index outside 0..n-1, anywhere in the list: the whole n x n
// matrix becomes NaN and no input matrix is read (they are null here).
TEST(initM, IndexOutsideOrderFillsNaN) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Bad {
    std::vector<std::int32_t> first, second;
  };
  const Bad cases[] = {
      {{-1}, {0}}, {{0}, {4}}, {{4}, {4}}, {{kMin}, {0}}, {{0}, {kMax}},
      {{0, 1, 2, 3}, {0, 1, 2, -1}},  // the bad pair comes last
  };
  const std::int32_t n = 4;
  const double w = 1.0, s = 1.0;
  for (const Bad &b : cases) {
    std::vector<double> M = tolvanex::test::sentinels(16);
    const std::int32_t count = static_cast<std::int32_t>(b.first.size());
    initM(b.first.data(), b.second.data(), &n, &count, nullptr, nullptr, nullptr, &w, &s,
          M.data());
    EXPECT_TRUE(AllNaN(M.data(), M.size())) << "first pair (" << b.first[0] << ", "
                                             << b.second[0] << ")";
  }
}

// With n < 1 no index is valid and the matrix has no element: the call
// returns without touching anything.
TEST(initM, OrderBelowOneWritesNothing) {
  const std::int32_t first[] = {0}, second[] = {0}, count = 1;
  for (std::int32_t n : {0, -3}) {
    std::vector<double> M = tolvanex::test::sentinels(4);
    const std::vector<double> before = M;
    initM(first, second, &n, &count, nullptr, nullptr, nullptr, nullptr, nullptr, M.data());
    EXPECT_TRUE(SameBits(before, M)) << "n=" << n;
  }
}

}  // namespace
