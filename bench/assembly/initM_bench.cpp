// initM with every (a, b) pair listed, column by column: n diagonal pairs
// of 2n terms each and n(n-1) off-diagonal pairs of two terms each.
#include "tolvanex.h"

#include "reference/assembly.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct CouplingInputs {
  std::int32_t n, count;
  std::vector<std::int32_t> first, second, F;
  std::vector<double> A, B, M;
  double w = 0.625, s = 1.25;

  explicit CouplingInputs(std::int32_t order)
      : n(order), count(order * order), F(std::size_t(count)), A(F.size()), B(F.size()),
        M(F.size(), 0.0) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto &f : F) f = std::int32_t(rng() % 3);
    for (auto &v : A) v = u(rng);
    for (auto &v : B) v = u(rng);
    for (std::int32_t b = 0; b < n; ++b)
      for (std::int32_t a = 0; a < n; ++a) {
        first.push_back(a);
        second.push_back(b);
      }
  }
};

template <bool Literal>
void BM_initM(benchmark::State &state) {
  CouplingInputs in(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    if constexpr (Literal)
      tolvanex::reference::initM(in.first.data(), in.second.data(), &in.n, &in.count,
                                 in.F.data(), in.A.data(), in.B.data(), &in.w, &in.s,
                                 in.M.data());
    else
      initM(in.first.data(), in.second.data(), &in.n, &in.count, in.F.data(), in.A.data(),
            in.B.data(), &in.w, &in.s, in.M.data());
    benchmark::DoNotOptimize(in.M.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * in.count);  // listed pairs
}

void BM_initM_library(benchmark::State &state) { BM_initM<false>(state); }
void BM_initM_literal(benchmark::State &state) { BM_initM<true>(state); }

BENCHMARK(BM_initM_library)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_initM_literal)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
