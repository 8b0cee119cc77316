// The baseline operations of the coupling kernels, on top of the vector type
// of common/simd/baseline.hpp (SSE2, or one double off x86-64): look-ups of
// doubles by count, counts as doubles, the eight int32 counts of one table
// cell, and the two layout steps (listing light rows, grouping byte codes)
// written as plain loops. Only integer work and the exact conversions of
// int32 to double are added here: the rounding arithmetic is the base
// vector's.
//
// In an unnamed namespace, as the base vector: the kernels instantiated on
// it stay local to kernels_baseline.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/simd/baseline.hpp"

namespace {

struct CountSimd : Simd {
#if defined(__SSE2__)
  // L[t[0]], L[t[1]].
  static V lookup(const double *L, const std::int32_t *t) noexcept {
    return _mm_loadh_pd(_mm_load_sd(L + t[0]), L + t[1]);
  }
  // t[0], t[1] as doubles (exact).
  static V from_counts(const std::int32_t *t) noexcept {
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(t)));
  }
  // All ones where x > 0 (false for NaN).
  static V positive(V x) noexcept { return _mm_cmpgt_pd(x, _mm_setzero_pd()); }
#else
  static V lookup(const double *L, const std::int32_t *t) noexcept { return L[t[0]]; }
  static V from_counts(const std::int32_t *t) noexcept { return static_cast<double>(t[0]); }
  // A mask is 1.0 (take a) or 0.0, as Simd::select reads it.
  static V positive(V x) noexcept { return x > 0.0 ? 1.0 : 0.0; }
#endif

  // The eight lanes' counts of one table cell.
  struct Cells {
    std::int32_t v[8];
  };
  static Cells cells_load(const std::int32_t *t) noexcept {
    Cells c;
    std::memcpy(c.v, t, sizeof c.v);
    return c;
  }
  static void cells_store(std::int32_t *t, const Cells &c) noexcept { std::memcpy(t, c.v, sizeof c.v); }
  static Cells cells_zero() noexcept { return Cells{}; }
  static Cells cells_broadcast(std::int32_t x) noexcept {
    Cells c;
    for (int l = 0; l < 8; ++l) c.v[l] = x;
    return c;
  }
  static Cells cells_add(Cells a, const Cells &b) noexcept {
    for (int l = 0; l < 8; ++l) a.v[l] += b.v[l];
    return a;
  }
  static Cells cells_sub(Cells a, const Cells &b) noexcept {
    for (int l = 0; l < 8; ++l) a.v[l] -= b.v[l];
    return a;
  }
  static Cells cells_and(Cells a, const Cells &b) noexcept {
    for (int l = 0; l < 8; ++l) a.v[l] &= b.v[l];
    return a;
  }
  // All ones in lanes lo .. hi - 1.
  static Cells cells_live(int lo, int hi) noexcept {
    Cells c;
    for (int l = 0; l < 8; ++l) c.v[l] = l >= lo && l < hi ? -1 : 0;
    return c;
  }

  // Rows r .. r + 3 of a column (codes at column[0..3]) as light-row entries
  // (r * 8) << 32 | code * row_stride, those of the rows whose code is not
  // `mode` packed to the front of out[0..3]; returns how many they are.
  // Branch-free: every row is written, only the light ones advance.
  static int light_entries4(const std::int32_t *column, std::int32_t mode, std::uint32_t row_stride,
                            std::int64_t r, std::uint64_t *out) noexcept {
    int k = 0;
    for (int x = 0; x < 4; ++x) {
      out[k] = static_cast<std::uint64_t>((r + x) * 8) << 32 | static_cast<std::uint32_t>(column[x]) * row_stride;
      k += column[x] != mode;
    }
    return k;
  }

  // Rows r .. r + 7 of eight columns to eight group rows of eight bytes at
  // out, byte l of row k being column[l][r + k] (times 8 plus l when scaled).
  static void group_rows8(const std::int32_t *const column[8], bool scaled, std::int64_t r,
                          std::uint8_t *out) noexcept {
    const std::int32_t scale = scaled ? 8 : 1;
    for (int k = 0; k < 8; ++k)
      for (int l = 0; l < 8; ++l)
        out[k * 8 + l] = static_cast<std::uint8_t>(column[l][r + k] * scale + (scaled ? l : 0));
  }
};

}  // namespace
