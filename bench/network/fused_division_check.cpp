// The multiply-add quotient of common/simd/fma.hpp against vdivpd on random pairs
// inside its range (2^-400 <= |a| <= 2^400, 2^-200 <= |b| <= 2^200), bit for
// bit. Not a test (CI does not run it): a long run that backs the proof.
//
//   fused_division_check [pairs, default 1e9] [seed, default 1]
//
// Each vector of four pairs shares one divisor b (random significand, or
// all ones, or one; random exponent and sign; odd significands half the
// time). Its lanes take, relative to b: a random a; a quotient within 1/B
// of a unit in the last place from a rounding midpoint (the hardest kind,
// for odd B); a quotient next to a power of two; an a with significand of
// all ones or of one. Prints the count of differing pairs (and the first
// few) and exits with 1 if there are any.
//
// Compiled with -mavx2 -mfma (and -ffp-contract=off); needs a CPU with both.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/simd/fma.hpp"

namespace {

__extension__ typedef unsigned __int128 uint128;

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  int in(int lo, int hi) noexcept {  // uniform in [lo, hi]
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

constexpr std::uint64_t hidden_bit = std::uint64_t{1} << 52;

double compose(std::uint64_t significand, int exponent, bool negative) {
  const double v = std::ldexp(static_cast<double>(significand), exponent - 52);
  return negative ? -v : v;
}

// 53-bit significand: random, all ones, or one.
std::uint64_t significand(SplitMix &rng, bool force_odd) {
  const int kind = rng.in(0, 15);
  std::uint64_t s = kind == 0 ? (hidden_bit << 1) - 1
                    : kind == 1 ? hidden_bit
                                : (rng.next() >> 12) | hidden_bit;
  if (force_odd) s |= 1;
  return s;
}

// A with A/B within 1/B ulp of a midpoint (see invHess_test.cpp), or 0.
std::uint64_t near_midpoint(std::uint64_t B, int sign) {
  std::uint64_t inverse = B;
  for (int k = 0; k < 6; ++k) inverse *= 2 - B * inverse;
  const std::uint64_t mask = (std::uint64_t{1} << 54) - 1;
  const std::uint64_t X = (sign > 0 ? (0 - inverse) : inverse) & mask;
  if (X < (std::uint64_t{1} << 53)) return 0;
  const uint128 product = static_cast<uint128>(B) * X;
  const uint128 shifted = sign > 0 ? product + 1 : product - 1;
  const auto A = static_cast<std::uint64_t>(shifted >> 54);
  return A >= hidden_bit && A < (hidden_bit << 1) ? A : 0;
}

// The exponent of a for a quotient exponent q: a = b * 2^q roughly, kept
// inside [-400, 399] together with |a| <= 2^400.
int a_exponent(SplitMix &rng, int eb) {
  const int lo = eb - 400 > -400 ? eb - 400 : -400;
  const int hi = eb + 400 < 399 ? eb + 400 : 399;
  return rng.in(lo, hi);
}

}  // namespace

int main(int argc, char **argv) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::puts("no AVX2 and FMA on this CPU");
    return 2;
  }
  const double wanted = argc > 1 ? std::atof(argv[1]) : 1e9;
  SplitMix rng{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1};
  const auto vectors = static_cast<std::uint64_t>(wanted / 4);
  std::uint64_t differing = 0, midpoint_lanes = 0;
  for (std::uint64_t v = 0; v < vectors; ++v) {
    const bool odd = rng.next() & 1;
    const std::uint64_t B = significand(rng, odd);
    const int eb = rng.in(-200, 199);
    const bool b_negative = rng.next() & 1;
    const double b = compose(B, eb, b_negative);
    alignas(32) double a[4];
    // Lane 0: random a.
    a[0] = compose(significand(rng, false), a_exponent(rng, eb), rng.next() & 1);
    // Lane 1: next to a midpoint when B allows, random otherwise.
    const std::uint64_t A = odd ? near_midpoint(B, (rng.next() & 1) ? 1 : -1) : 0;
    midpoint_lanes += A != 0;
    a[1] = compose(A != 0 ? A : significand(rng, false), a_exponent(rng, eb), rng.next() & 1);
    // Lane 2: a/b next to a power of two: a = b 2^k moved a few ulps.
    {
      const int k = a_exponent(rng, eb) - eb;
      const std::int64_t step = rng.in(-3, 3);
      const std::uint64_t S = B + static_cast<std::uint64_t>(step);
      const std::uint64_t Sa = S >= hidden_bit && S < (hidden_bit << 1) ? S : B;
      a[2] = compose(Sa, eb + k, rng.next() & 1);
    }
    // Lane 3: significand all ones or one.
    a[3] = compose((rng.next() & 1) ? (hidden_bit << 1) - 1 : hidden_bit, a_exponent(rng, eb),
                   rng.next() & 1);
    const SimdFma::Divisor d = SimdFma::divisor(b);
    const __m256d x = _mm256_load_pd(a);
    alignas(32) double fused[4], divided[4];
    _mm256_store_pd(fused, SimdFma::fused_div(x, d));
    _mm256_store_pd(divided, _mm256_div_pd(x, d.b));
    for (int lane = 0; lane < 4; ++lane) {
      if (std::memcmp(&fused[lane], &divided[lane], sizeof(double)) != 0) {
        if (differing++ < 10)
          std::printf("differs: a = %a, b = %a: division %a, multiply-adds %a\n", a[lane], b,
                      divided[lane], fused[lane]);
      }
    }
  }
  std::printf("%llu pairs (%llu next to a midpoint), %llu differ\n",
              static_cast<unsigned long long>(vectors * 4),
              static_cast<unsigned long long>(midpoint_lanes),
              static_cast<unsigned long long>(differing));
  return differing == 0 ? 0 : 1;
}
