// getBfacs against its literal version and the stated edge cases.
#include "network_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolvanex::test {
namespace {

std::vector<double> run(bool literal, std::int32_t n, const std::vector<double> &c,
                        std::vector<double> b) {
  auto *call = literal ? &reference::getBfacs : &::getBfacs;
  call(&n, c.data(), b.data());
  return b;
}

// Sizes around the kernels' groups of nodes (8, 16 and 32 lanes), source
// matrices that are not symmetric and hold signed zeros, infinities and NaN
// now and then, b pre-filled.
TEST(GetBfacs, MatchesLiteralOnRandomMatrices) {
  std::mt19937_64 rng(42);
  for (std::int32_t n : {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 70}) {
    for (bool awkward : {false, true}) {
      const std::size_t nn = static_cast<std::size_t>(n) * n;
      const auto c = awkward ? awkward_vector(rng, nn) : uniform_vector(rng, nn, -5.0, 5.0);
      const auto start = sentinels(n, -3.0);
      SCOPED_TRACE(testing::Message() << "N = " << n << (awkward ? ", awkward" : ""));
      EXPECT_TRUE(SameBits(run(true, n, c, start), run(false, n, c, start)));
    }
  }
}

// Cancellation makes the order of additions visible: a sum regrouped or
// reassociated differs from the literal one in the last bits or more.
TEST(GetBfacs, OrderOfAdditionsIsKept) {
  const std::int32_t n = 40;
  std::vector<double> c(n * n);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = (k % 3 == 0 ? 1e16 : -1e16) + 0.37 * k;
  const auto start = std::vector<double>(n, 0.0);
  EXPECT_TRUE(SameBits(run(true, n, c, start), run(false, n, c, start)));
}

struct SmallCase {
  const char *what;
  std::int32_t n;
  std::vector<double> c;  // column-major
  std::vector<double> start, expected;
};

TEST(GetBfacs, StatedSmallCases) {
  // N = 3: b[0] = ((((C11 - 4 C01) + C12) + (C22 - 4 C02)) + C21), from 0.
  const std::vector<double> c3{0.5, 1.25, -3, 7, 11, 0.1, 13, -17, 0.3};
  auto at = [&](int i, int j) { return c3[i + 3 * j]; };
  const double b0 = (((0.0 + (at(1, 1) - 4.0 * at(0, 1))) + at(1, 2)) +
                     (at(2, 2) - 4.0 * at(0, 2))) + at(2, 1);
  const double b1 = (((0.0 + (at(0, 0) - 4.0 * at(1, 0))) + at(0, 2)) +
                     (at(2, 2) - 4.0 * at(1, 2))) + at(2, 0);
  const double b2 = (((0.0 + (at(0, 0) - 4.0 * at(2, 0))) + at(0, 1)) +
                     (at(1, 1) - 4.0 * at(2, 1))) + at(1, 0);
  const SmallCase cases[] = {
      {"N = 1 gains +0", 1, {5}, {2.5}, {2.5}},
      {"N = 1 gains +0, so -0 becomes +0", 1, {5}, {-0.0}, {0.0}},
      {"N = 2", 2, {1, 10, 100, 1000}, {0, 0}, {800, -19}},
      {"N = 2 adds to what b held", 2, {1, 10, 100, 1000}, {0.5, 1}, {800.5, -18}},
      {"N = 3 in the stated order", 3, c3, {0, 0, 0}, {b0, b1, b2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(SameBits(c.expected, run(false, c.n, c.c, c.start)));
  }
}

TEST(GetBfacs, NoNodesWriteNothing) {
  for (std::int32_t n : {0, -2}) {
    double b = 3.0;
    ::getBfacs(&n, nullptr, &b);
    EXPECT_EQ(b, 3.0);
  }
}

}  // namespace
}  // namespace tolvanex::test
