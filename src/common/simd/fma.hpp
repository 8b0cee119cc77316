// The vector type of the invHess FMA kernel: the AVX2 vector of
// common/simd/avx2.hpp plus a quotient formed by fused multiply-adds that has the
// bits of vdivpd wherever its operands pass a range check. Included only by
// files compiled with -mavx2 -mfma (and -ffp-contract=off, as every file:
// the only fused operations are the intrinsics written below).
//
// Why: vdivpd bounds invHess; the multiply-add ports are idle beside it. A
// pass of the kernel forms some of its quotients here and the others by
// vdivpd, so both units work at once.
//
// The quotient. For a double a and a divisor b, with per-divisor constants
//   y    = RN(1/b)                    (a true division, once per divisor)
//   e    = 1 - b*y                    (one fma, exact: below)
//   ylo  = RN(e/b)                    (a true division, once per divisor)
// the vector sequence is
//   t  = RN(a*ylo)
//   q0 = RN(a*y + t)                  (fma)
//   r  = RN(a - b*q0)                 (fma, exact: below)
//   q  = RN(q0 + r*y)                 (fma)
// and q equals RN(a/b), the bits of the true division, whenever
//   2^-400 <= |a| <= 2^400  and  2^-200 <= |b| <= 2^200,
// in the default rounding mode (round to nearest, ties to even). The caller
// checks both (in invHess: 2^-200 <= |V1(i,k)|, |V2(j,k)| <= 2^200 over the
// whole strip of a tile, so that a = RN(V1(i,k) * V2(j,k)) is in range, and
// the rounding mode at entry) and divides every other vector. Zeros,
// infinities, NaN, subnormal operands and quotients that could underflow or
// overflow are thus all left to vdivpd.
//
// Proof. RN is odd (RN(-x) = -RN(x)) and the sequence is odd in a and in b
// (negating b negates y and ylo and leaves e and r alone), so take a, b > 0.
// Write a = A 2^alpha and b = B 2^beta with integers 2^52 <= A, B < 2^53,
// Q = a/b (the real quotient), 2^-600 <= Q <= 2^600, and u = 2^-53.
//
// 1. e is exact and |e| <= B 2^-106. If B = 2^52, 1/b is a double, y = 1/b
//    and e = 0. Otherwise 2^(-beta-53) < 1/b < 2^(-beta-52), so y is an
//    integer Y times 2^(-beta-105) (Y = 2^53 when 1/b rounds up to a power
//    of two) and |y - 1/b| <= 2^(-beta-106). Then 1 - b*y =
//    (2^105 - B*Y) 2^-105 is a multiple of 2^-105 with
//    |1 - b*y| = b |1/b - y| <= B 2^-106 < 2^-53, so |2^105 - B*Y| < 2^52
//    and the fma's result is exact. Note b*y = 1 - e. (y comes from a true
//    division: the divisors whose reciprocal an iteration cannot round
//    correctly, significand all ones, need no exclusion here.)
//
// 2. q0 rounds a*y + t = Q (1 + d1) with |d1| < 2^-104. Indeed e/b = 1/b - y,
//    so y + ylo = 1/b + (1/b - y) d2 with |d2| <= u, which is
//    (1/b)(1 + e d2), |e d2| <= 2^-106; and |t - a*ylo| <= u |a*ylo| <=
//    u a |e/b| (1 + u) <= Q 2^-106 (1 + u). Since Q < 2^53 ulp(Q), the error
//    |Q d1| is below 2^-51 ulp(Q), far less than the half-spacing of the
//    doubles on either side of Q, so q0 is RD(Q) or RU(Q) (faithful), and
//    q0 = Q when Q is a double.
//
// 3. r is exact. Let g be the exponent of q0's last bit (q0 = Q0 2^g, with
//    the integer 2^52 <= Q0 < 2^53). As q0 is faithful, |Q - q0| < 2^g (the spacing
//    around Q is at most ulp(q0)). a - b*q0 = b (Q - q0) is an integer
//    multiple of 2^(beta+g) (a is one: a > b (q0 - 2^g) >= 2^103 2^(beta+g),
//    so a's last bit is at 2^(beta+g+51) or above) of magnitude below
//    B 2^(beta+g) < 2^53 2^(beta+g), and beta + g >= -252 - 653 lies far
//    above the subnormal range: a double, which the fma returns exactly.
//
// 4. q = RN(Q). By 3, q0 + r*y = q0 + b (Q - q0) y = Q - e (Q - q0): the fma
//    rounds w = Q - e (Q - q0) once. If Q is a double, r = 0 and q = q0 = Q.
//    Otherwise let D 2^s = RD(Q) (D an integer, 2^52 <= D < 2^53) and
//    M = (2D + 1) 2^(s-1) the midpoint between RD(Q) and RU(Q). Q is never
//    M, and |Q - M| >= 2^(s-1)/B: a - b*M = A 2^alpha - B (2D + 1) 2^(beta+s-1)
//    is a multiple of 2^(beta+s-1) (a >= b RD(Q) >= 2^(104+beta+s), so
//    alpha >= 52 + beta + s), and it is not zero because the odd part of
//    B (2D + 1) is at least 2D + 1 > 2^53 while that of A is below 2^53.
//    RN(w) = RN(Q) if w lies on Q's side of M (w stays within 2^-53 of a
//    spacing from [RD(Q), RU(Q)], so it rounds to one of the two). Let
//    d = |Q - M|. If q0 is the nearer neighbour, |Q - q0| = 2^(s-1) - d and
//    |w - Q| <= B 2^-106 (2^(s-1) - d) < d, since B 2^(s-107) < 2^(s-1)/B
//    (B^2 < 2^106). If q0 is the farther one, |Q - q0| = 2^(s-1) + d and
//    |w - Q| <= B 2^-106 (2^(s-1) + d) < d, which holds when
//    B 2^(s-107) < d (1 - B 2^-106), true since B (B + 1) < 2^106 for
//    B <= 2^53 - 1. In both cases w is on Q's side of M, so q = RN(Q).
//
// Every intermediate is normal: |a| >= 2^-400; |ylo| >= 2^-306 unless 0;
// |t| >= 2^-706 unless 0; q0 and q lie in [2^-601, 2^601]; r is 0 or at least
// 2^-905. So the result is the same with or without flush-to-zero.
//
// This is Markstein's theorem (IBM J. Res. Dev. 34, 1990) with the faithful
// first quotient of step 2 in place of an iteration; see also the proofs of
// the IA-64 division sequences by Harrison and by Russinoff.
#pragma once

#include "common/simd/avx2.hpp"

#include <cmath>
#include <cstdint>

namespace {

struct SimdFma : Simd {
  // Of the inv_hess_positions x lanes term vectors of one pass, how many
  // take the multiply-add quotient (the others go to vdivpd); measured, see
  // bench/network/README.md.
  static constexpr int fused_slots = 4;

  // The constants of one divisor b.
  struct Divisor {
    V b, y, ylo;
  };

  static Divisor divisor(double b) noexcept {
    const double y = 1.0 / b;
    const double e = std::fma(-b, y, 1.0);  // exact (step 1)
    const double ylo = e / b;
    return {broadcast(b), broadcast(y), broadcast(ylo)};
  }

  // RN(a/b) under the conditions above.
  static V fused_div(V a, const Divisor &d) noexcept {
    const V q0 = _mm256_fmadd_pd(a, d.y, _mm256_mul_pd(a, d.ylo));
    const V r = _mm256_fnmadd_pd(d.b, q0, a);
    return _mm256_fmadd_pd(r, d.y, q0);
  }

  // True when 2^-200 <= |x| <= 2^200 (false for NaN).
  static bool factor_in_range(double x) noexcept {
    const double m = std::fabs(x);
    return m >= 0x1p-200 && m <= 0x1p200;
  }

  // True when every p[0 .. count-1] (count a multiple of lanes) passes
  // factor_in_range; one vector compare pair per four values.
  static bool factors_in_range(const double *p, std::int64_t count) noexcept {
    const V magnitude_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const V lo = broadcast(0x1p-200);
    const V hi = broadcast(0x1p200);
    V all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::int64_t i = 0; i < count; i += lanes) {
      const V m = _mm256_and_pd(load(p + i), magnitude_mask);
      // Ordered compares: NaN fails both.
      all = _mm256_and_pd(all, _mm256_and_pd(_mm256_cmp_pd(m, lo, _CMP_GE_OQ),
                                             _mm256_cmp_pd(m, hi, _CMP_LE_OQ)));
    }
    return _mm256_movemask_pd(all) == 0xf;
  }
};

}  // namespace
