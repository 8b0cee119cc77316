// The vector type of the baseline kernels: SSE2 (two doubles), which every
// x86-64 CPU has, or one plain double elsewhere. Only IEEE add, subtract,
// multiply and divide of whole lanes, loads, stores and lane moves: no
// operation here rounds differently from the scalar one it replaces.
//
// The struct lives in an unnamed namespace, so the kernels instantiated on it
// have internal linkage and can never be merged with the AVX2 copies.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

struct Simd {
  using V = __m128d;
  static constexpr int lanes = 2;

  static V load(const double *p) noexcept { return _mm_loadu_pd(p); }
  static void store(double *p, V v) noexcept { _mm_storeu_pd(p, v); }
  static V broadcast(double x) noexcept { return _mm_set1_pd(x); }
  static V add(V a, V b) noexcept { return _mm_add_pd(a, b); }
  static V sub(V a, V b) noexcept { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) noexcept { return _mm_mul_pd(a, b); }
  static V div(V a, V b) noexcept { return _mm_div_pd(a, b); }

  // Lanes where mask is all ones take a, the others b.
  static V select(V mask, V a, V b) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
  }
  // All ones in lane `lane` only.
  static V lane_mask(int lane) noexcept {
    const __m128i bits = _mm_set_epi64x(lane == 1 ? -1 : 0, lane == 0 ? -1 : 0);
    return _mm_castsi128_pd(bits);
  }
  // All ones in lanes 0 .. last.
  static V lanes_up_to(int last) noexcept {
    const __m128i bits = _mm_set_epi64x(last >= 1 ? -1 : 0, last >= 0 ? -1 : 0);
    return _mm_castsi128_pd(bits);
  }
  // Square transpose: afterwards lane b of rows[a] holds what lane a of
  // rows[b] held.
  static void transpose(V (&rows)[lanes]) noexcept {
    const V lo = _mm_unpacklo_pd(rows[0], rows[1]);
    const V hi = _mm_unpackhi_pd(rows[0], rows[1]);
    rows[0] = lo;
    rows[1] = hi;
  }
};

#else

struct Simd {
  using V = double;
  static constexpr int lanes = 1;

  static V load(const double *p) noexcept { return *p; }
  static void store(double *p, V v) noexcept { *p = v; }
  static V broadcast(double x) noexcept { return x; }
  static V add(V a, V b) noexcept { return a + b; }
  static V sub(V a, V b) noexcept { return a - b; }
  static V mul(V a, V b) noexcept { return a * b; }
  static V div(V a, V b) noexcept { return a / b; }
  // A mask is 1.0 (take a) or 0.0 (take b).
  static V select(V mask, V a, V b) noexcept { return mask != 0.0 ? a : b; }
  static V lane_mask(int lane) noexcept { return lane == 0 ? 1.0 : 0.0; }
  static V lanes_up_to(int last) noexcept { return last >= 0 ? 1.0 : 0.0; }
  static void transpose(V (&)[lanes]) noexcept {}
};

#endif

}  // namespace
