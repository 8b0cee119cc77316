// How invHess's quotients are best split between vdivpd and the
// multiply-add sequence of common/simd/fma.hpp: the library's own kernel template
// instantiated with K = 0 .. 8 of the 8 term vectors of a pass (two
// positions x four columns) on multiply-adds, with the mirror updates and
// with the upper triangle only (then copied, as invHess does when P starts
// symmetric), beside the library's invHess. The library uses
// SimdFma::fused_slots. Before timing, each variant is checked bit for bit
// against invHess on the benchmark input.
//
// This file is compiled with -mavx2 -mfma (and -ffp-contract=off, as every
// file); it runs only where the CPU has both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench_inputs.hpp"
#include "common/simd/fma.hpp"
#include "network/invHess_kernel.hpp"
#include "tolvanex.h"

namespace {

template <int K>
struct SimdSplit : SimdFma {
  static constexpr int fused_slots = K;
};

struct Input {
  std::int32_t n, skip = 6;
  std::vector<double> vectors, lambda;
  std::vector<std::int32_t> modes;
  // As in invHess_bench.cpp.
  explicit Input(std::int32_t order)
      : n(order),
        vectors(tolvanex::bench::uniform(static_cast<std::size_t>(order) * order, order, -1.0,
                                         1.0)),
        lambda(tolvanex::bench::uniform(order, order + 1, 0.5, 20.0)),
        modes(order) {
    std::iota(modes.begin(), modes.end(), 1);
  }
};

// The blocked kernel alone (n is a multiple of 4 here, so it covers all of
// P), then the copy of the upper triangle when it ran without the mirror.
template <int K, bool Mirror>
void split_inv_hess(const Input &in, std::int32_t skip, double *P) {
  const std::int64_t n = in.n;
  tolvanex::network::kernel::inv_hess_blocks<SimdSplit<K>>(
      n, P, in.vectors.data(), in.modes.data(), in.lambda.data(), skip, in.vectors.data(), Mirror);
  if (!Mirror)
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < j; ++i) P[j + i * n] = P[i + j * n];
}

template <int K, bool Mirror>
void BM_split(benchmark::State &state) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    state.SkipWithError("no AVX2 and FMA");
    return;
  }
  const auto n = static_cast<std::int32_t>(state.range(0));
  if (n % 4 != 0) {
    state.SkipWithError("n must be a multiple of 4");
    return;
  }
  const Input in(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  {
    // Bits first, on the same input with the last 40 positions only.
    const std::int32_t skip = n - 40;
    std::vector<double> expect(nn, 0.0), got(nn, 0.0);
    ::invHess(&n, expect.data(), in.vectors.data(), in.modes.data(), in.lambda.data(), &skip,
              in.vectors.data());
    split_inv_hess<K, Mirror>(in, skip, got.data());
    if (std::memcmp(expect.data(), got.data(), nn * sizeof(double)) != 0) {
      state.SkipWithError("bits differ from invHess");
      return;
    }
  }
  std::vector<double> pinv(nn, 0.0);
  for (auto _ : state) {
    split_inv_hess<K, Mirror>(in, in.skip, pinv.data());
    benchmark::DoNotOptimize(pinv.data());
    benchmark::ClobberMemory();
  }
  const std::int64_t terms = static_cast<std::int64_t>(n) * (n + 1) / 2 * (n - in.skip);
  state.SetItemsProcessed(state.iterations() * terms);
}

void BM_library(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const Input in(n);
  std::vector<double> pinv(static_cast<std::size_t>(n) * n, 0.0);
  for (auto _ : state) {
    ::invHess(&n, pinv.data(), in.vectors.data(), in.modes.data(), in.lambda.data(), &in.skip,
              in.vectors.data());
    benchmark::DoNotOptimize(pinv.data());
    benchmark::ClobberMemory();
  }
  const std::int64_t terms = static_cast<std::int64_t>(n) * (n + 1) / 2 * (n - in.skip);
  state.SetItemsProcessed(state.iterations() * terms);
}

BENCHMARK(BM_library)->Name("invHess_split/library")->Arg(1500)->Arg(3000)
    ->Unit(benchmark::kMillisecond);

#define SPLIT(K)                                                                     \
  BENCHMARK(BM_split<K, true>)->Name("invHess_split/mirror/" #K "of8")->Arg(1500)   \
      ->Arg(3000)->Unit(benchmark::kMillisecond);                                    \
  BENCHMARK(BM_split<K, false>)->Name("invHess_split/upper/" #K "of8")->Arg(1500)   \
      ->Arg(3000)->Unit(benchmark::kMillisecond)
SPLIT(0);
SPLIT(2);
SPLIT(3);
SPLIT(4);
SPLIT(5);
SPLIT(6);
SPLIT(8);

}  // namespace
