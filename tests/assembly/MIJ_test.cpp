// MIJ: the three cases in their stated order, the arrays it may not read,
// and agreement with the literal version on random arguments.
#include "tolvanex.h"

#include "bits.hpp"
#include "reference/assembly.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tolvanex::test::describe;
using tolvanex::test::same_bits;

// Each case reads at most the one element k = 0: A and B are one-element
// arrays where the term may read them and nullptr where it must not (a read
// through nullptr crashes the test).
struct MijCase {
  const char *what;
  std::int32_t row, col, flag;
  bool reads_a, reads_b;
  double expected;  // with A[0] = 3, B[0] = -5, weight = 0.25
};

TEST(MIJ, CasesInOrderAndOnlyTheirReads) {
  const double a = 3.0, b = -5.0, w = 0.25;
  const MijCase cases[] = {
      {"ascending, flag on", 3, 4, 1, true, false, 0.75},
      {"ascending, flag 0", 3, 4, 0, false, false, 0.0},
      {"ascending, flag 2", 3, 4, 2, false, false, 0.0},
      {"ascending, flag -1", 3, 4, -1, false, false, 0.0},
      {"descending, flag on", 4, 3, 1, false, false, 0.0},
      {"descending, flag 0", 4, 3, 0, false, false, 0.0},
      {"diagonal, flag on", 2, 2, 1, true, true, -7.5},
      {"diagonal, flag 0", 2, 2, 0, true, true, -7.5},
      {"distant, flag on", 2, 5, 1, true, true, -7.5},
      {"distant below, flag 2", 5, 2, 2, true, true, -7.5},
      {"negative indices, ascending", -2, -1, 1, true, false, 0.75},
  };
  for (const MijCase &c : cases) {
    const double *A = c.reads_a ? &a : nullptr;
    const double *B = c.reads_b ? &b : nullptr;
    const double got = MIJ(c.row, c.col, 0, w, A, B, c.flag);
    EXPECT_TRUE(same_bits(c.expected, got)) << c.what << ": got " << describe(got);
  }
}

// The non-weighted zero is +0.0, and the weighted term keeps the signs of
// its factors: w = -0.0 gives -0.0 for a positive A, not +0.0.
TEST(MIJ, SignedZerosAndProductOrder) {
  const double a = 2.0, neg_zero = -0.0;
  EXPECT_TRUE(same_bits(-0.0, MIJ(0, 1, 0, neg_zero, &a, nullptr, 1)));
  EXPECT_TRUE(same_bits(+0.0, MIJ(0, 1, 0, neg_zero, nullptr, nullptr, 0)));
  EXPECT_TRUE(same_bits(+0.0, MIJ(1, 0, 0, neg_zero, nullptr, nullptr, 1)));
  // (A * B) * 0.5, product first: DBL_MAX * 1.5 overflows before halving,
  // where DBL_MAX * (1.5 * 0.5) would not.
  const double max = std::numeric_limits<double>::max(), one_and_half = 1.5;
  EXPECT_TRUE(same_bits(std::numeric_limits<double>::infinity(),
                        MIJ(1, 1, 0, 1.0, &max, &one_and_half, 0)));
  // In the subnormal range 9 ulp halves to 4 ulp (ties to even), where
  // (3 ulp * 0.5) * 3 would give 6 ulp.
  const double ulp = std::numeric_limits<double>::denorm_min();
  const double three_ulp = 3 * ulp, three = 3.0;
  EXPECT_TRUE(same_bits(4 * ulp, MIJ(7, 7, 0, 1.0, &three_ulp, &three, 0)));
}

TEST(MIJ, MatchesLiteralOnRandomArguments) {
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<std::int32_t> index(-2, 6), flat(0, 15);
  const std::int32_t flags[] = {0, 1, 2, -1};
  std::vector<double> A(16), B(16);
  for (int trial = 0; trial < 4000; ++trial) {
    for (double &v : A) v = tolvanex::test::awkward_double(rng);
    for (double &v : B) v = tolvanex::test::awkward_double(rng);
    const std::int32_t x = index(rng), y = index(rng), k = flat(rng);
    const std::int32_t f = flags[rng() % 4];
    const double w = tolvanex::test::awkward_double(rng);
    const double want = tolvanex::reference::MIJ(x, y, k, w, A.data(), B.data(), f);
    const double got = MIJ(x, y, k, w, A.data(), B.data(), f);
    ASSERT_TRUE(same_bits(want, got)) << "x=" << x << " y=" << y << " k=" << k << " f=" << f
                                      << ": want " << describe(want) << ", got "
                                      << describe(got);
  }
}

}  // namespace
