// Can the multiply-add ports take part of invHess's quotients off the
// divider? A benchmark-only copy of the AVX2 kernel (same tiles, same two
// positions per pass, same mirror updates) in which K of the 8 term vectors
// of each pass of a 4 x 4 block (2 positions x 4 columns) are formed by
// multiply-adds instead of vdivpd, timed beside the library's invHess at
// K = 0 .. 8.
//
// The multiply-add quotient of a = RN(V1(i, k) * V2(j, k)) by b = lambda[m]
// uses, per position, y = RN(1/b) and the tail y_lo = RN((1 - b*y)/b), and
// per vector four operations besides the product:
//   q0 = RN(a*y + RN(a*y_lo))   within one ulp of a/b
//   r  = a - b*q0               exact by fma
//   q  = RN(q0 + r*y)           RN(a/b) by Markstein's theorem
// A position and tile take the multiply-add path only when every operand
// of the tile (the strips of columns k of V1 and V2, and lambda[m]) lies in
// [2^-200, 2^200] in magnitude, so that no product, quotient or remainder
// underflows or overflows; the check is one pass over the strips per tile
// and position, and it is part of the timing. Before timing, each K is
// checked bit for bit against invHess on the benchmark input.
//
// This file is compiled with -mavx2 -mfma (and -ffp-contract=off as every
// target: the only fused operations are the intrinsics below); it runs only
// where the CPU has both.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <sys/mman.h>
#include <cstdlib>
#include "bench_inputs.hpp"
#include "tolvanex.h"

namespace {

using V = __m256d;
constexpr int W = 4;
constexpr std::int64_t T = 32;
constexpr std::int64_t prefetch_distance = 3;

// 4 x 4 transpose: afterwards lane b of rows[a] holds lane a of rows[b].
inline void transpose(V (&rows)[W]) noexcept {
  const V t0 = _mm256_unpacklo_pd(rows[0], rows[1]);
  const V t1 = _mm256_unpackhi_pd(rows[0], rows[1]);
  const V t2 = _mm256_unpacklo_pd(rows[2], rows[3]);
  const V t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
  rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

inline V lanes_up_to(int last) noexcept {
  const __m256i index = _mm256_set_epi64x(3, 2, 1, 0);
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(last + 1), index));
}

// Per position: the divisor and its two-part reciprocal.
struct Divisor {
  V b, y, ylo;
};

Divisor divisor(double b) noexcept {
  const double y = 1.0 / b;
  const double e = std::fma(-b, y, 1.0);  // exact
  const double ylo = e / b;
  return {_mm256_set1_pd(b), _mm256_set1_pd(y), _mm256_set1_pd(ylo)};
}

inline V fma_quotient(V a, const Divisor &d) noexcept {
  const V q0 = _mm256_fmadd_pd(a, d.y, _mm256_mul_pd(a, d.ylo));
  const V r = _mm256_fnmadd_pd(d.b, q0, a);
  return _mm256_fmadd_pd(r, d.y, q0);
}

// True when every |p[i]|, i in [0, len), lies in [2^-200, 2^200] (len a
// multiple of 4).
inline bool strip_in_range(const double *p, std::int64_t len) noexcept {
  const V sign = _mm256_set1_pd(-0.0);
  const V lo = _mm256_set1_pd(0x1p-200);
  const V hi = _mm256_set1_pd(0x1p200);
  V bad = _mm256_setzero_pd();
  for (std::int64_t i = 0; i < len; i += W) {
    const V x = _mm256_andnot_pd(sign, _mm256_loadu_pd(p + i));
    // NaN fails both ordered compares and so counts as out of range.
    const V in = _mm256_and_pd(_mm256_cmp_pd(x, lo, _CMP_GE_OQ), _mm256_cmp_pd(x, hi, _CMP_LE_OQ));
    bad = _mm256_or_pd(bad, _mm256_xor_pd(in, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
  }
  return _mm256_testz_pd(bad, bad) != 0;
}

inline bool scalar_in_range(double b) noexcept {
  const double m = b < 0 ? -b : b;
  return m >= 0x1p-200 && m <= 0x1p200;
}

// Which of the UU x W term vectors of a pass take the multiply-adds: the
// K slots spread over the columns b (SPREAD) or the first K in (u, b) order.
template <int K, int UU>
constexpr bool fused_slot(int u, int b) {
#ifdef SPREAD
  return b * UU + u < K;
#else
  return u * W + b < K;
#endif
}

template <int K, int UU>
void tile_positions(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                    const double *eigenvalues, const double *V2, std::int64_t m, std::int64_t i0,
                    std::int64_t i1, std::int64_t j0, std::int64_t j1) noexcept {
  const bool diagonal = i0 == j0;
  V keep_upper[W];
  for (int b = 0; b < W; ++b) keep_upper[b] = lanes_up_to(b);
  const double *left[UU];
  const double *right[UU];
  Divisor d[UU];
  bool fused = K > 0;
  for (int u = 0; u < UU; ++u) {
    const std::int64_t k = static_cast<std::int64_t>(modeList[m + u]) - 1;
    left[u] = V1 + k * n;
    right[u] = V2 + k * n;
    d[u] = divisor(eigenvalues[m + u]);
    if (K > 0)
      fused = fused && scalar_in_range(eigenvalues[m + u]) &&
              strip_in_range(left[u] + i0, i1 - i0) && strip_in_range(right[u] + j0, j1 - j0);
  }
  for (int u = 0; u < UU; ++u) {
    const std::int64_t ahead = m + u + prefetch_distance;
    if (ahead >= n) break;
    const std::int64_t k = static_cast<std::int64_t>(modeList[ahead]) - 1;
    for (std::int64_t i = i0; i < i1; i += 8) __builtin_prefetch(V1 + k * n + i);
    for (std::int64_t j = j0; j < j1; j += 8) __builtin_prefetch(V2 + k * n + j);
  }
  for (std::int64_t jb = j0; jb < j1; jb += W) {
    const std::int64_t last = diagonal ? jb : i1 - W;
    for (std::int64_t ib = i0; ib <= last; ib += W) {
      V t[UU][W];
      if (fused) {
        for (int u = 0; u < UU; ++u) {
          const V x = _mm256_loadu_pd(left[u] + ib);
          for (int b = 0; b < W; ++b) {
            const V a = _mm256_mul_pd(x, _mm256_set1_pd(right[u][jb + b]));
            t[u][b] = fused_slot<K, UU>(u, b) ? fma_quotient(a, d[u]) : _mm256_div_pd(a, d[u].b);
          }
        }
      } else {
        for (int u = 0; u < UU; ++u) {
          const V x = _mm256_loadu_pd(left[u] + ib);
          for (int b = 0; b < W; ++b)
            t[u][b] = _mm256_div_pd(_mm256_mul_pd(x, _mm256_set1_pd(right[u][jb + b])), d[u].b);
        }
      }
      if (diagonal && ib == jb) {
        V mirror[UU][W];
        for (int u = 0; u < UU; ++u) {
          for (int b = 0; b < W; ++b) mirror[u][b] = t[u][b];
          transpose(mirror[u]);
        }
        for (int b = 0; b < W; ++b) {
          double *column = P + jb + (jb + b) * n;
          V acc = _mm256_loadu_pd(column);
          for (int u = 0; u < UU; ++u)
            acc = _mm256_add_pd(acc, _mm256_blendv_pd(mirror[u][b], t[u][b], keep_upper[b]));
          _mm256_storeu_pd(column, acc);
        }
      } else {
        for (int b = 0; b < W; ++b) {
          double *upper = P + ib + (jb + b) * n;
          V acc = _mm256_loadu_pd(upper);
          for (int u = 0; u < UU; ++u) acc = _mm256_add_pd(acc, t[u][b]);
          _mm256_storeu_pd(upper, acc);
        }
#ifndef SYMCOPY
        for (int u = 0; u < UU; ++u) transpose(t[u]);
        for (int a = 0; a < W; ++a) {
          double *lower = P + jb + (ib + a) * n;
          V acc = _mm256_loadu_pd(lower);
          for (int u = 0; u < UU; ++u) acc = _mm256_add_pd(acc, t[u][a]);
          _mm256_storeu_pd(lower, acc);
        }
#endif
      }
    }
  }
}

// The library's blocked part and its last columns, with K of 8 term vectors
// by multiply-adds. n must be a multiple of 4 here (the benchmark sizes are).
template <int K, int U>
void inv_hess_split(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                    const double *eigenvalues, std::int64_t skip, const double *V2) noexcept {
  for (std::int64_t j0 = 0; j0 < n; j0 += T) {
    const std::int64_t j1 = j0 + T < n ? j0 + T : n;
    for (std::int64_t i0 = 0; i0 <= j0; i0 += T) {
      const std::int64_t i1 = i0 + T < n ? i0 + T : n;
      std::int64_t m = skip;
      for (; m + U <= n; m += U)
        tile_positions<K, U>(n, P, V1, modeList, eigenvalues, V2, m, i0, i1, j0, j1);
      for (; m < n; ++m)
        tile_positions<K / U, 1>(n, P, V1, modeList, eigenvalues, V2, m, i0, i1, j0,
                                           j1);
    }
  }
#ifdef SYMCOPY
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < j; ++i) P[j + i * n] = P[i + j * n];
#endif
}

double *huge_copy(const std::vector<double> &v) {
  const std::size_t bytes = ((v.size() * 8 + (2u << 20) - 1) / (2u << 20)) * (2u << 20);
  auto *p = static_cast<double *>(std::aligned_alloc(2u << 20, bytes));
  if (std::getenv("HUGE")) madvise(p, bytes, MADV_HUGEPAGE);
  std::memcpy(p, v.data(), v.size() * 8);
  return p;
}

struct Input {
  std::int32_t n, skip = 6;
  std::vector<double> vectors, lambda;
  std::vector<std::int32_t> modes;
  explicit Input(std::int32_t order)
      : n(order),
        vectors(tolvanex::bench::uniform(static_cast<std::size_t>(order) * order, order, -1.0,
                                         1.0)),
        lambda(tolvanex::bench::uniform(order, order + 1, 0.5, 20.0)),
        modes(order) {
    std::iota(modes.begin(), modes.end(), 1);
  }
};

bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
  return std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

template <int K, int U>
void BM_split(benchmark::State &state) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    state.SkipWithError("no AVX2 and FMA");
    return;
  }
  const auto n = static_cast<std::int32_t>(state.range(0));
  if (n % W != 0) {
    state.SkipWithError("n must be a multiple of 4");
    return;
  }
  const Input in(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  {
    // Bits first, on the same input with fewer positions (the last 40).
    const std::int32_t skip = n - 40;
    std::vector<double> expect(nn, 0.0), got(nn, 0.0);
    ::invHess(&n, expect.data(), in.vectors.data(), in.modes.data(), in.lambda.data(), &skip,
              in.vectors.data());
    inv_hess_split<K, U>(n, got.data(), in.vectors.data(), in.modes.data(), in.lambda.data(), skip,
                      in.vectors.data());
    if (!same_bits(expect, got)) {
      state.SkipWithError("bits differ from invHess");
      return;
    }
  }
  double *pinv = huge_copy(std::vector<double>(nn, 0.0));
  double *vec = huge_copy(in.vectors);
  for (auto _ : state) {
    inv_hess_split<K, U>(n, pinv, vec, in.modes.data(), in.lambda.data(),
                      in.skip, vec);
    benchmark::DoNotOptimize(pinv);
    benchmark::ClobberMemory();
  }
  const std::int64_t terms = static_cast<std::int64_t>(n) * (n + 1) / 2 * (n - in.skip);
  state.SetItemsProcessed(state.iterations() * terms);
}

void BM_library(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const Input in(n);
  double *pinv = huge_copy(std::vector<double>(static_cast<std::size_t>(n) * n, 0.0));
  double *vec = huge_copy(in.vectors);
  for (auto _ : state) {
    ::invHess(&n, pinv, vec, in.modes.data(), in.lambda.data(), &in.skip, vec);
    benchmark::DoNotOptimize(pinv);
    benchmark::ClobberMemory();
  }
  const std::int64_t terms = static_cast<std::int64_t>(n) * (n + 1) / 2 * (n - in.skip);
  state.SetItemsProcessed(state.iterations() * terms);
}

#define SPLIT(K, U) \
  BENCHMARK(BM_split<K, U>)->Name("invHess_split/U" #U "/" #K "of" #U "x4")->Arg(512)->Arg(1500)->Arg(3000) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_library)->Name("invHess_split/library")->Arg(512)->Arg(1500)->Arg(3000)
    ->Unit(benchmark::kMillisecond);
SPLIT(0, 2);
SPLIT(2, 2);
SPLIT(3, 2);
SPLIT(4, 2);
SPLIT(5, 2);
SPLIT(6, 2);
SPLIT(8, 2);
SPLIT(0, 4);
SPLIT(6, 4);
SPLIT(8, 4);
SPLIT(10, 4);
SPLIT(12, 4);
SPLIT(16, 4);

}  // namespace
