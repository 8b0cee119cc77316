// invHess against its literal version, the stated edge cases and its bad
// input; the quotients that the FMA kernel forms by multiply-adds on their
// hard cases, on every instruction-set path; the upper-triangle-only
// variant taken when P starts symmetric to the bit.
#include "network_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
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

// The lower triangle of p set to the bits of the upper one.
std::vector<double> mirrored(std::vector<double> p, std::int32_t n) {
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < j; ++i) p[j + i * n] = p[i + j * n];
  return p;
}

// Orders around the vector widths (2 and 4), their multiples and the
// 32-element tiles; every skip count from 0 to n + 1 (odd and even numbers
// of used positions); mode lists in order, permuted and with repeats;
// V1 == V2 and V1 != V2; P pre-filled with sentinels or awkward values, as
// they come (the mirror updates) or made symmetric (upper triangle only,
// then copied).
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
          for (bool symmetric : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "n = " << n << ", s = " << skip << ", kind " << static_cast<int>(kind)
                         << ", V1 == V2: " << same << ", symmetric start: " << symmetric);
            const auto p0 = symmetric ? mirrored(start, n) : start;
            EXPECT_TRUE(
                SameBits(run(true, n, skip, e, same, p0), run(false, n, skip, e, same, p0)));
          }
        }
      }
    }
  }
}

// A start that is symmetric except at one pair must take the mirror
// updates, also when the pair differs only in the sign of a zero (equal
// under ==, not in its bits): there every term is -0, so the two elements
// end as +0 and -0.
TEST(InvHess, StartSymmetricButForOnePairKeepsThatPair) {
  std::mt19937_64 rng(31);
  const std::int32_t n = 40, skip = 3;
  EigenData e = random_eigen(rng, n, ModeKind::permuted, false);
  const std::int32_t i = 5, j = 33;
  for (std::int32_t k = 0; k < n; ++k) {
    e.left[i + k * n] = -std::abs(e.left[i + k * n]);
    e.right[j + k * n] = 0.0;  // V1(i, k) * V2(j, k) = -0
  }
  auto start = mirrored(uniform_vector(rng, static_cast<std::size_t>(n) * n), n);
  for (auto [upper, lower] : {std::pair{1.0, 2.0}, std::pair{0.0, -0.0}}) {
    SCOPED_TRACE(testing::Message() << "P(i, j) = " << upper << ", P(j, i) = " << lower);
    start[i + j * n] = upper;
    start[j + i * n] = lower;
    EXPECT_TRUE(
        SameBits(run(true, n, skip, e, false, start), run(false, n, skip, e, false, start)));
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

// TOLVANEX_ISA set (or unset) for one scope: "" lets the CPU choose (AVX2
// with FMA here when the CPU has both), "avx2" keeps the AVX2 kernel from
// fused multiply-adds, "baseline" forces the baseline one.
class ScopedIsa {
 public:
  explicit ScopedIsa(const std::string &isa) {
    if (const char *old = std::getenv("TOLVANEX_ISA")) saved_ = old;
    if (isa.empty())
      unsetenv("TOLVANEX_ISA");
    else
      setenv("TOLVANEX_ISA", isa.c_str(), 1);
  }
  ~ScopedIsa() {
    if (saved_)
      setenv("TOLVANEX_ISA", saved_->c_str(), 1);
    else
      unsetenv("TOLVANEX_ISA");
  }
  ScopedIsa(const ScopedIsa &) = delete;
  ScopedIsa &operator=(const ScopedIsa &) = delete;

 private:
  std::optional<std::string> saved_;
};

const char *const every_isa[] = {"", "avx2", "baseline"};

__extension__ typedef unsigned __int128 uint128;

double from_parts(std::uint64_t significand, int exponent) {
  return std::ldexp(static_cast<double>(significand), exponent);
}

// Quotients a/b as close to a rounding midpoint as two doubles allow:
// for an odd 53-bit B and X = -sign/B mod 2^54 (odd, 54 bits), the
// integer A = (B X + sign)/2^54 gives A/B = (X + sign/B)/2^54, within 1/B of
// a unit of X's last place from the midpoint X/2^54. Returns {a, b} with
// a = A 2^ea, b = B 2^eb, or nothing when X or A is too short.
std::optional<std::pair<double, double>> near_midpoint(std::uint64_t B, int sign, int ea, int eb) {
  std::uint64_t inverse = B;  // Newton's iteration for 1/B mod 2^64
  for (int k = 0; k < 6; ++k) inverse *= 2 - B * inverse;
  const std::uint64_t mask = (std::uint64_t{1} << 54) - 1;
  const std::uint64_t X = (sign > 0 ? (0 - inverse) : inverse) & mask;
  if (X < (std::uint64_t{1} << 53)) return std::nullopt;
  const uint128 product = static_cast<uint128>(B) * X;
  const uint128 shifted = sign > 0 ? product + 1 : product - 1;
  if ((shifted & mask) != 0) return std::nullopt;
  const auto A = static_cast<std::uint64_t>(shifted >> 54);
  if (A < (std::uint64_t{1} << 52) || A >= (std::uint64_t{1} << 53)) return std::nullopt;
  return std::pair{from_parts(A, ea - 52), from_parts(B, eb - 52)};
}

// One group of quotient cases for invHess on n = 8: the terms of a used
// position are x[i] * r / b in every column j, so each x[i] * r / b meets
// both the multiply-add slots and the vdivpd slots of a pass.
struct QuotientGroup {
  std::string what;
  double b, r;
  std::vector<double> x;  // 8 rows
};

// Runs the group with one used position (the single-position passes) and,
// when b allows, with two (the paired passes), the group's position first
// or second and the other's terms 2^-100 times as large, so that each
// element of P shows the group's quotient bit for bit. P starts at -0 (so
// that -0 + t = t, signed zeros included) in the upper triangle and at
// -0 or +0 in the lower one (upper-only and mirror variants).
void expect_quotients_match(const QuotientGroup &g) {
  constexpr std::int32_t n = 8;
  const std::size_t nn = n * n;
  EigenData e;
  e.left.assign(nn, 1.0);
  e.right.assign(nn, 1.0);
  e.modes.resize(n);
  std::iota(e.modes.begin(), e.modes.end(), 1);
  e.lambda.assign(n, 1.0);
  for (std::int32_t k : {6, 7})
    for (std::int32_t i = 0; i < n; ++i) {
      e.left[i + k * n] = g.x[i];
      e.right[i + k * n] = g.r;
    }
  const bool pairs = std::abs(g.b) <= 0x1p100;
  struct Layout {
    const char *what;
    std::int32_t skip;
    double lambda6, lambda7;
  };
  const Layout layouts[] = {{"one position", 7, 1.0, g.b},
                            {"first of a pair", 6, g.b, g.b * 0x1p100},
                            {"second of a pair", 6, g.b * 0x1p100, g.b}};
  for (const Layout &layout : layouts) {
    if (layout.skip == 6 && !pairs) continue;
    e.lambda[6] = layout.lambda6;
    e.lambda[7] = layout.lambda7;
    for (double lower : {-0.0, 0.0}) {
      std::vector<double> start(nn, -0.0);
      for (std::int32_t j = 0; j < n; ++j)
        for (std::int32_t i = j + 1; i < n; ++i) start[i + j * n] = lower;
      SCOPED_TRACE(testing::Message() << g.what << ", " << layout.what << ", lower start "
                                      << describe(lower));
      EXPECT_TRUE(SameBits(run(true, n, layout.skip, e, false, start),
                           run(false, n, layout.skip, e, false, start)));
    }
  }
}

std::vector<QuotientGroup> hard_quotient_groups() {
  const double ones = 0x1.fffffffffffffp0;  // significand all ones
  const double one_up = 0x1.0000000000001p0;
  std::vector<QuotientGroup> groups = {
      {"b with all-ones significand", ones, 1.0,
       {1.0, 1.5, ones, one_up, 3.0, -0x1.5555555555555p-1, 0x1.fffffffffffffp-3, -7.0}},
      {"b with all-ones significand, scaled", -ones * 0x1p-37, 1.0,
       {ones, -1.0, 0x1.8p90, one_up * 0x1p-90, 0.1, -0.7, 0x1.ffffffffffffep5, 5.0}},
      {"b just above a power of two", one_up * 0x1p3, 1.0,
       {1.0, ones, one_up, -0x1.0000000000002p0, 0.3, 9.0, -ones * 0x1p7, 0x1p-150}},
      {"b a power of two (exact reciprocal)", 0x1p-5, 1.0,
       {1.0, ones, one_up, -0.1, 0x1p-190, -0x1p190, 3.0, 1e-30}},
      {"quotients next to powers of two", 3.0, 1.0,
       {std::nextafter(3.0, 0.0), std::nextafter(3.0, 4.0), std::nextafter(6.0, 0.0),
        std::nextafter(1.5, 2.0), -std::nextafter(0.75, 0.0), 3.0, -6.0, 0x1.8p-100}},
      {"quotients 1/3 and 2/3 of a unit", 3.0, 1.0,
       {1.0, 2.0, 4.0, 5.0, 0x1.0000000000001p0, 0x1.0000000000002p0, -0x1.fffffffffffffp0,
        -0x1.ffffffffffffep0}},
      {"range edges: products 2^400 and 2^-400, quotients 2^600 and 2^-600", 0x1p-200, 0x1p200,
       {0x1p200, -0x1p200, 0x1.fffffffffffffp199, 0x1p-200, 1.0, -1.0, 0x1.8p-1, 0x1p-100}},
      {"range edges, largest divisor", -0x1p200, 0x1p-200,
       {0x1p-200, 0x1p200, -ones, one_up * 0x1p-199, 1.0, 0.3, 0x1p-1, -0x1.8p150}},
  };
  // The hardest cases: quotients within 1/B of a unit in the last place
  // from a midpoint, for B with all-ones significand and for random B,
  // above and below the midpoint, with signs and scales around.
  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<std::uint64_t> odd(std::uint64_t{1} << 51,
                                                   (std::uint64_t{1} << 52) - 1);
  for (int g = 0; g < 12; ++g) {
    QuotientGroup group;
    const int sign = g % 2 == 0 ? 1 : -1;
    std::uint64_t B = g < 4 ? (std::uint64_t{1} << 53) - 1 - 2 * static_cast<std::uint64_t>(g / 2)
                            : 2 * odd(rng) + 1;
    std::optional<std::pair<double, double>> found;
    while (!(found = near_midpoint(B, sign, 0, g % 3 == 0 ? 40 : -3))) B -= 2;
    const auto [a, b] = *found;
    group.what = "a/b within 1/B ulp " + std::string(sign > 0 ? "above" : "below") +
                 " a midpoint, B = " + std::to_string(B);
    group.b = g % 4 == 3 ? -b : b;
    group.r = 1.0;
    for (int k = 0; k < 8; ++k) group.x.push_back((k % 2 ? -a : a) * std::ldexp(1.0, 9 * k - 30));
    groups.push_back(group);
  }
  return groups;
}

// Quotients that the multiply-add sequence must not form: out of its range,
// zeros, infinities, NaN, subnormal and overflowing quotients. One such
// lane sends its whole tile to vdivpd, in range lanes beside it included.
std::vector<QuotientGroup> divided_quotient_groups() {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  return {
      {"signed zeros", 3.0, 1.0, {0.0, -0.0, 1.0, -1.0, 0.0, 2.0, -0.0, 0.5}},
      {"signed zeros, negative b", -3.0, 1.0, {0.0, -0.0, 1.0, -1.0, 0.0, 2.0, -0.0, 0.5}},
      {"subnormal quotients", 0x1p30, 1.0,
       {0x1p-1000, -0x1.8p-1010, 0x1.fffffffffffffp-1000, 1.0, tiny * 0x1p40, 3.0, 0x1p-1021,
        -0x1p-1023}},
      {"subnormal a", 0.75, 1.0, {tiny, -tiny, 0x1p-1030, 1.0, 0x1p-1022, -0x1.3p-1060, 2.0, 1.0}},
      {"quotients at and past overflow", 0x1.0000000000001p-1, 1.0,
       {0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023, 0x1p1023, 0x1.fffffffffffffp1022, 1.0,
        -0x1p1000, 3.0, 0x1.8p1021}},
      {"infinities and NaN in a", 2.0, 1.0,
       {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1.0, -2.0, 0.25, inf, 1.0}},
      {"just outside the range: factor 2^200 (1 + 2^-52)", 3.0, 1.0,
       {0x1.0000000000001p200, 1.0, 2.0, -1.0, 0.5, 3.0, 5.0, 7.0}},
      {"just outside the range: factor 2^-200 (1 - 2^-53)", 3.0, 1.0,
       {0x1.fffffffffffffp-201, 1.0, 2.0, -1.0, 0.5, 3.0, 5.0, 7.0}},
      {"b zero", 0.0, 1.0, {1.0, -1.0, 0.0, -0.0, 2.0, 3.0, inf, 4.0}},
      {"b negative zero", -0.0, 1.0, {1.0, -1.0, 0.0, -0.0, 2.0, 3.0, inf, 4.0}},
      {"b infinite", -inf, 1.0, {1.0, -1.0, 0.0, -0.0, 2.0, inf, 0x1p1000, 4.0}},
      {"b NaN", std::numeric_limits<double>::quiet_NaN(), 1.0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"b subnormal", 0x1p-1030, 1.0, {1.0, 0x1p-40, -0x1p-60, 3.0, 0x1p-1000, 2.0, 1.0, 0.5}},
      {"b just outside the range", 0x1.fffffffffffffp-201, 1.0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"b just outside the range, large", 0x1.0000000000001p200, 1.0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"product underflows: 2^-600 x 2^-600", 1.0, 0x1p-600, {0x1p-600, 1, 2, 3, 4, 5, 6, 7}},
  };
}

TEST(InvHess, HardQuotientsMatchTheDivisionOnEveryPath) {
  for (const char *isa : every_isa) {
    ScopedIsa scoped(isa);
    SCOPED_TRACE(testing::Message() << "TOLVANEX_ISA = \"" << isa << "\"");
    for (const auto &group : hard_quotient_groups()) expect_quotients_match(group);
  }
}

TEST(InvHess, QuotientsOutsideTheFusedRangeMatchTheDivisionOnEveryPath) {
  for (const char *isa : every_isa) {
    ScopedIsa scoped(isa);
    SCOPED_TRACE(testing::Message() << "TOLVANEX_ISA = \"" << isa << "\"");
    for (const auto &group : divided_quotient_groups()) expect_quotients_match(group);
  }
}

// The multiply-add quotient is proven for round to nearest only; in the
// other rounding modes every path must give the bits of the division in
// that mode (the literal version computes under the same mode).
TEST(InvHess, OtherRoundingModesMatchTheDivision) {
  struct Restore {
    ~Restore() { std::fesetround(FE_TONEAREST); }
  } restore;
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
    for (const auto &group : hard_quotient_groups()) expect_quotients_match(group);
  }
}

// Random eigen data of a larger order (whole tiles, a partial tile and the
// last columns) on every path, symmetric and asymmetric starts.
TEST(InvHess, EveryPathGivesTheSameBits) {
  std::mt19937_64 rng(77);
  const std::int32_t n = 75;
  const EigenData e = random_eigen(rng, n, ModeKind::permuted, false);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const auto asymmetric = uniform_vector(rng, nn);
  for (const auto &start : {asymmetric, mirrored(asymmetric, n), std::vector<double>(nn, 0.0)}) {
    const auto expected = run(true, n, 4, e, false, start);
    for (const char *isa : every_isa) {
      ScopedIsa scoped(isa);
      SCOPED_TRACE(testing::Message() << "TOLVANEX_ISA = \"" << isa << "\"");
      EXPECT_TRUE(SameBits(expected, run(false, n, 4, e, false, start)));
    }
  }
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
