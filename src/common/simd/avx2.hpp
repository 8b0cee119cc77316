// The vector type of the AVX2 kernels: four doubles in a ymm register. This
// header is included by files compiled with -mavx2 and, through
// common/simd/fma.hpp, by the one invHess file compiled with -mavx2 -mfma: the
// arithmetic here is vaddpd, vsubpd, vmulpd and vdivpd, each rounding
// exactly as its scalar counterpart, so a lane computes what the scalar loop
// computes (and -ffp-contract=off keeps the compiler from fusing any of it).
//
// The struct lives in an unnamed namespace, so the kernels instantiated on it
// have internal linkage and can never be merged with the baseline copies.
#pragma once

#include <immintrin.h>

namespace {

struct Simd {
  using V = __m256d;
  static constexpr int lanes = 4;

  static V load(const double *p) noexcept { return _mm256_loadu_pd(p); }
  static void store(double *p, V v) noexcept { _mm256_storeu_pd(p, v); }
  static V broadcast(double x) noexcept { return _mm256_set1_pd(x); }
  static V add(V a, V b) noexcept { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) noexcept { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) noexcept { return _mm256_div_pd(a, b); }

  // Lanes where mask is all ones take a, the others b.
  static V select(V mask, V a, V b) noexcept { return _mm256_blendv_pd(b, a, mask); }
  // All ones in lane `lane` only.
  static V lane_mask(int lane) noexcept {
    const __m256i index = _mm256_set_epi64x(3, 2, 1, 0);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(index, _mm256_set1_epi64x(lane)));
  }
  // All ones in lanes 0 .. last.
  static V lanes_up_to(int last) noexcept {
    const __m256i index = _mm256_set_epi64x(3, 2, 1, 0);
    return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(last + 1), index));
  }
  // Square transpose: afterwards lane b of rows[a] holds what lane a of
  // rows[b] held.
  static void transpose(V (&rows)[lanes]) noexcept {
    const V t0 = _mm256_unpacklo_pd(rows[0], rows[1]);
    const V t1 = _mm256_unpackhi_pd(rows[0], rows[1]);
    const V t2 = _mm256_unpacklo_pd(rows[2], rows[3]);
    const V t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
    rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
};

}  // namespace
