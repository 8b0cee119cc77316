// The AVX2 operations of the coupling kernels, on top of the vector type of
// common/simd/avx2.hpp: look-ups of doubles by count, counts as doubles, the
// eight int32 counts of one table cell as one ymm register, and the two
// layout steps (listing light rows, grouping byte codes) that shuffle
// integers. Only integer work and the exact conversions of int32 to double
// are added here: the rounding arithmetic is the base vector's.
//
// In an unnamed namespace, as the base vector: the kernels instantiated on
// it stay local to kernels_avx2.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "common/simd/avx2.hpp"

namespace {

struct CountSimd : Simd {
  // L[t[0..3]]. Four scalar loads are much cheaper than the gather
  // instruction on the processors we measured. The indices come as two
  // 64-bit loads, each split into its two counts.
  static V lookup(const double *L, const std::int32_t *t) noexcept {
    std::uint64_t x, y;
    std::memcpy(&x, t, sizeof x);
    std::memcpy(&y, t + 2, sizeof y);
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(L + static_cast<std::uint32_t>(x)), L + (x >> 32));
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(L + static_cast<std::uint32_t>(y)), L + (y >> 32));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  }
  // t[0..3] as doubles (exact).
  static V from_counts(const std::int32_t *t) noexcept {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
  }
  // All ones where x > 0 (false for NaN).
  static V positive(V x) noexcept { return _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ); }

  // The eight lanes' counts of one table cell.
  using Cells = __m256i;
  static Cells cells_load(const std::int32_t *t) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t));
  }
  static void cells_store(std::int32_t *t, Cells c) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(t), c);
  }
  static Cells cells_zero() noexcept { return _mm256_setzero_si256(); }
  static Cells cells_broadcast(std::int32_t x) noexcept { return _mm256_set1_epi32(x); }
  static Cells cells_add(Cells a, Cells b) noexcept { return _mm256_add_epi32(a, b); }
  static Cells cells_sub(Cells a, Cells b) noexcept { return _mm256_sub_epi32(a, b); }
  static Cells cells_and(Cells a, Cells b) noexcept { return _mm256_and_si256(a, b); }
  // All ones in lanes lo .. hi - 1.
  static Cells cells_live(int lo, int hi) noexcept {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_cmpgt_epi32(lane, _mm256_set1_epi32(lo - 1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane));
  }

  // For each 4-bit mask, the dword permutation that packs the selected
  // 64-bit lanes (dword pairs) to the front, one byte per dword index.
  struct PackTable64 {
    std::uint64_t order[16];
  };
  static constexpr PackTable64 make_pack_table64() {
    PackTable64 t{};
    for (int m = 0; m < 16; ++m) {
      std::uint64_t v = 0;
      int k = 0;
      for (int lane = 0; lane < 4; ++lane)
        if ((m >> lane) & 1) {
          v |= static_cast<std::uint64_t>(2 * lane) << (8 * k);
          v |= static_cast<std::uint64_t>(2 * lane + 1) << (8 * (k + 1));
          k += 2;
        }
      t.order[m] = v;
    }
    return t;
  }

  // Rows r .. r + 3 of a column (codes at column[0..3]) as light-row entries
  // (r * 8) << 32 | code * row_stride, those of the rows whose code is not
  // `mode` packed to the front of out[0..3]; returns how many they are.
  static int light_entries4(const std::int32_t *column, std::int32_t mode, std::uint32_t row_stride,
                            std::int64_t r, std::uint64_t *out) noexcept {
    static constexpr PackTable64 pack = make_pack_table64();
    constexpr int W = 8;
    const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column));
    const int heavy = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(code, _mm_set1_epi32(mode))));
    const int light = ~heavy & 0xf;
    const __m128i offset = _mm_mullo_epi32(code, _mm_set1_epi32(static_cast<std::int32_t>(row_stride)));
    const __m128i where = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(r * W)),
                                        _mm_setr_epi32(0, W, 2 * W, 3 * W));
    const __m256i entry = _mm256_setr_m128i(_mm_unpacklo_epi32(offset, where), _mm_unpackhi_epi32(offset, where));
    const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(pack.order[light])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permutevar8x32_epi32(entry, order));
    return __builtin_popcount(static_cast<unsigned>(light));
  }

  // Rows r .. r + 7 of eight columns to eight group rows of eight bytes at
  // out, byte l of row k being column[l][r + k] (times 8 plus l when
  // scaled). Codes are at most 255 (32 when scaled), so the saturating
  // packs keep them.
  static void group_rows8(const std::int32_t *const column[8], bool scaled, std::int64_t r,
                          std::uint8_t *out) noexcept {
    const __m128i shift = _mm_cvtsi32_si128(scaled ? 3 : 0);
    __m256i col[8];
    for (int l = 0; l < 8; ++l)
      col[l] = _mm256_add_epi32(
          _mm256_sll_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(column[l] + r)), shift),
          _mm256_set1_epi32(scaled ? l : 0));
    const __m256i p01 = _mm256_packus_epi32(col[0], col[1]);  // per 128-bit half: c0 r0-3, c1 r0-3
    const __m256i p23 = _mm256_packus_epi32(col[2], col[3]);
    const __m256i p45 = _mm256_packus_epi32(col[4], col[5]);
    const __m256i p67 = _mm256_packus_epi32(col[6], col[7]);
    // Per half: 4 x 4 bytes, column-major (c0 r0-3, c1 r0-3, c2 .., c3 ..).
    const __m256i b0 = _mm256_packus_epi16(p01, p23);
    const __m256i b1 = _mm256_packus_epi16(p45, p67);
    // Transpose each 4 x 4 to row-major: r0 c0-3, r1 c0-3, ...
    const __m256i transpose = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                               0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i t0 = _mm256_shuffle_epi8(b0, transpose);  // rows (0-3 | 4-7), columns 0-3
    const __m256i t1 = _mm256_shuffle_epi8(b1, transpose);  // rows (0-3 | 4-7), columns 4-7
    const __m256i lo = _mm256_unpacklo_epi32(t0, t1);       // rows 0, 1 | 4, 5
    const __m256i hi = _mm256_unpackhi_epi32(t0, t1);       // rows 2, 3 | 6, 7
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
};

}  // namespace
