// The machine's division rate, the floor under invHess: one division per
// term cannot be avoided, so n(n + 1)/2 x (n - s) divisions at this rate is
// the shortest possible invHess. Twelve independent chains of packed
// divisions (a = c / a keeps the values between two constants), enough to
// keep the divider busy rather than wait on its latency. Items: doubles
// divided. This file is compiled with -mavx2 (no FMA); the ymm loop runs
// only where the CPU has AVX2.
#include <benchmark/benchmark.h>
#include <immintrin.h>

namespace {

constexpr int chains = 12;

void BM_vdivpd_ymm(benchmark::State &state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  __m256d a[chains];
  for (int k = 0; k < chains; ++k) a[k] = _mm256_set1_pd(1.25 + 0.01 * k);
  const __m256d c = _mm256_set1_pd(1.7);
  for (auto _ : state) {
    for (int r = 0; r < 64; ++r)
      for (int k = 0; k < chains; ++k) a[k] = _mm256_div_pd(c, a[k]);
    for (int k = 0; k < chains; ++k) benchmark::DoNotOptimize(a[k]);
  }
  state.SetItemsProcessed(state.iterations() * 64 * chains * 4);
}

void BM_divpd_xmm(benchmark::State &state) {
  __m128d a[chains];
  for (int k = 0; k < chains; ++k) a[k] = _mm_set1_pd(1.25 + 0.01 * k);
  const __m128d c = _mm_set1_pd(1.7);
  for (auto _ : state) {
    for (int r = 0; r < 64; ++r)
      for (int k = 0; k < chains; ++k) a[k] = _mm_div_pd(c, a[k]);
    for (int k = 0; k < chains; ++k) benchmark::DoNotOptimize(a[k]);
  }
  state.SetItemsProcessed(state.iterations() * 64 * chains * 2);
}

BENCHMARK(BM_vdivpd_ymm)->Name("division/vdivpd_ymm");
BENCHMARK(BM_divpd_xmm)->Name("division/divpd_xmm");

}  // namespace
