// contactDist against its literal version, and the stated edge cases.
#include "network_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolvanex::test {
namespace {

// Compares the library's contactDist with a literal reference bit for bit, then checks it against
// results worked out by hand. For random nodes, two DistOutputs start with the same contents, each
// goes through one implementation, and all five matrices are compared, so an element that one call
// writes and the other leaves alone shows up. The two-node and no-pair tests call the library
// directly with stated results, and so do not depend on the reference.
struct DistOutputs {
  std::vector<std::int32_t> map;
  std::vector<double> dx, dy, dz, s;

  // Sentinels everywhere, so kept, assigned and marked elements all show.
  explicit DistOutputs(std::size_t n, std::mt19937_64 &rng)
      : map(mixed_map(rng, n * n)),
        dx(sentinels(n * n, 1000.0)),
        dy(sentinels(n * n, 2000.0)),
        dz(sentinels(n * n, 3000.0)),
        s(sentinels(n * n, 4000.0)) {}
};

void run_library(DistOutputs &o, std::int32_t n, double cutoff, const std::vector<double> &x,
                 const std::vector<double> &y, const std::vector<double> &z) {
  ::contactDist(o.map.data(), o.dx.data(), o.dy.data(), o.dz.data(), o.s.data(), &n, &cutoff,
                x.data(), y.data(), z.data());
}

void run_reference(DistOutputs &o, std::int32_t n, double cutoff, const std::vector<double> &x,
                   const std::vector<double> &y, const std::vector<double> &z) {
  reference::contactDist(o.map.data(), o.dx.data(), o.dy.data(), o.dz.data(), o.s.data(), &n,
                         &cutoff, x.data(), y.data(), z.data());
}

// Non-fatal checks, so one run reports every matrix that differs. NaN coordinates put NaN in the
// outputs, which plain == would never accept as equal.
void expect_same(const DistOutputs &expected, const DistOutputs &actual) {
  EXPECT_TRUE(SameInts(expected.map, actual.map)) << "contact map";
  EXPECT_TRUE(SameBits(expected.dx, actual.dx)) << "diffX";
  EXPECT_TRUE(SameBits(expected.dy, actual.dy)) << "diffY";
  EXPECT_TRUE(SameBits(expected.dz, actual.dz)) << "diffZ";
  EXPECT_TRUE(SameBits(expected.s, actual.s)) << "sqDist";
}

// Sizes straddle the library's 64-node tiles; cut-offs hit grid distances
// exactly, lie between them, or are NaN, negative or infinite.
TEST(ContactDist, MatchesLiteralOnRandomNodes) {
  std::mt19937_64 rng(20261222);
  // 0 and 1 have no pair of nodes; 129 is two full tiles plus one node.
  const std::int32_t sizes[] = {0, 1, 2, 3, 5, 17, 63, 64, 65, 129, 200};
  // Grid coordinates are multiples of 0.5, so squared distances are exact multiples of 0.25: 2.25
  // is three steps along one axis (1.5 squared), while 2.3 falls between 2.25 and 2.5.
  const double cutoffs[] = {0.0, 0.25, 1.0, 2.25, 2.3, 9.0, -1.0, nan_value,
                            std::numeric_limits<double>::infinity()};
  for (std::int32_t n : sizes) {
    for (double cutoff : cutoffs) {
      // 2.25 is exact in binary, so == picks just that entry; the other cut-offs run on
      // coordinates without NaN.
      const bool with_nan = cutoff == 2.25;
      const auto x = grid_coordinates(rng, n, with_nan);
      const auto y = grid_coordinates(rng, n, with_nan);
      const auto z = grid_coordinates(rng, n, with_nan);
      // The fill has its own generator, so its draws do not shift the coordinate stream.
      std::mt19937_64 fill(static_cast<std::uint64_t>(n) * 7919u);
      DistOutputs expected(n, fill);
      // Back to the same seed: otherwise the second map would start with other values, and entries
      // that contactDist keeps would differ.
      fill.seed(static_cast<std::uint64_t>(n) * 7919u);
      DistOutputs actual(n, fill);
      run_reference(expected, n, cutoff, x, y, z);
      run_library(actual, n, cutoff, x, y, z);
      SCOPED_TRACE(testing::Message() << "N = " << n << ", cut-off = " << cutoff);
      expect_same(expected, actual);
    }
  }
}

// Two nodes: what lands in the four elements of each matrix.
struct TwoNodeCase {
  const char *what;
  double second[3];  // node 0 is at the origin
  double cutoff;
  std::int32_t map_before;
  // Node 0 minus node 1, with the same sign in both triangles: a second node at x = 3 gives -3
  // twice, not -3 and 3.
  double d[3];  // expected differences in both triangles
  double s;     // expected squared distance in both triangles
  std::int32_t map_after;
};

TEST(ContactDist, TwoNodeCases) {
  // In the sum order case the squares are 2.25, 2.25 and 2^54, where doubles are 4 apart: 4.5 +
  // 2^54 rounds to 2^54 + 4, the expected 18014398509481988.
  const TwoNodeCase cases[] = {
      {"cut-off equal to the distance", {3, 0, 0}, 9.0, 0, {-3, 0, 0}, 9.0, 1},
      {"cut-off just below", {3, 0, 0}, 8.99, 0, {-3, 0, 0}, 9.0, 0},
      {"out of contact keeps the caller's entry", {3, 0, 0}, 8.99, 5, {-3, 0, 0}, 9.0, 5},
      {"same position, cut-off 0", {0, 0, 0}, 0.0, 0, {0, 0, 0}, 0.0, 1},
      {"NaN cut-off: no contact, values written", {3, 0, 0}, nan_value, 0, {-3, 0, 0}, 9.0, 0},
      {"negative cut-off", {0, 0, 0}, -1.0, 0, {0, 0, 0}, 0.0, 0},
      {"NaN coordinate", {nan_value, 0, 0}, 100.0, 0, {nan_value, 0, 0}, nan_value, 0},
      // dx*dx + (dy*dy + dz*dz) would round to 2^54 + 8 instead.
      {"sum order (dx^2 + dy^2) + dz^2", {-1.5, -1.5, -134217728.0}, 1e300, 0,
       {1.5, 1.5, 134217728.0}, 18014398509481988.0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t n = 2;
    const std::vector<double> x{0, c.second[0]}, y{0, c.second[1]}, z{0, c.second[2]};
    // Distinct diagonal values show that a node paired with itself is left untouched.
    std::vector<std::int32_t> map{-7, c.map_before, c.map_before, -8};
    std::vector<double> d[3] = {{11, 0, 0, 12}, {13, 0, 0, 14}, {15, 0, 0, 16}};
    std::vector<double> s{17, 0, 0, 18};
    double cutoff = c.cutoff;
    ::contactDist(map.data(), d[0].data(), d[1].data(), d[2].data(), s.data(), &n, &cutoff,
                  x.data(), y.data(), z.data());
    for (int a = 0; a < 3; ++a) {
      // Matches the initial diagonals of d: axis 1 gives 13 and 14.
      const double diagonal[2] = {11.0 + 2 * a, 12.0 + 2 * a};
      EXPECT_TRUE(SameBits({diagonal[0], c.d[a], c.d[a], diagonal[1]}, d[a])) << "axis " << a;
    }
    EXPECT_TRUE(SameBits({17, c.s, c.s, 18}, s));
    EXPECT_TRUE(SameInts({-7, c.map_after, c.map_after, -8}, map));
  }
}

TEST(ContactDist, NoNodePairWritesNothing) {
  // The arrays hold one element each. -3 squared is 9, so a loop bounded by n * n instead of n
  // would run past them.
  for (std::int32_t n : {0, 1, -3}) {
    std::vector<std::int32_t> map{9};
    std::vector<double> dx{1}, dy{2}, dz{3}, s{4};
    const double x = 0, y = 0, z = 0, cutoff = 1;
    ::contactDist(map.data(), dx.data(), dy.data(), dz.data(), s.data(), &n, &cutoff, &x, &y, &z);
    EXPECT_EQ(map[0], 9);
    EXPECT_TRUE(SameBits({1}, dx));
    EXPECT_TRUE(SameBits({2}, dy));
    EXPECT_TRUE(SameBits({3}, dz));
    EXPECT_TRUE(SameBits({4}, s));
  }
}

}  // namespace
}  // namespace tolvanex::test
