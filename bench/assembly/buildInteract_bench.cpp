// buildInteract over blocks of 8 to 64 positions covering all N positions,
// table indices drawn from R = 64 rows: N * N copies per call.
#include "tolvanex.h"

#include "reference/assembly.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct InteractInputs {
  std::int32_t N, R = 64, count = 0;
  std::vector<std::int32_t> ti, lengths;
  std::vector<double> W, X, out;

  explicit InteractInputs(std::int32_t order)
      : N(order), ti(std::size_t(order)), W(std::size_t(R) * R), X(W.size()),
        out(std::size_t(order) * order, 0.0) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto &t : ti) t = std::int32_t(rng() % R);
    for (auto &v : W) v = u(rng);
    for (auto &v : X) v = u(rng);
    for (std::int32_t covered = 0; covered < N;) {
      const std::int32_t len = std::min<std::int32_t>(8 + std::int32_t(rng() % 57), N - covered);
      lengths.push_back(len);
      covered += len;
    }
    count = static_cast<std::int32_t>(lengths.size());
  }
};

template <bool Literal>
void BM_buildInteract(benchmark::State &state) {
  InteractInputs in(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    if constexpr (Literal)
      tolvanex::reference::buildInteract(in.ti.data(), &in.N, in.W.data(), in.X.data(), &in.R,
                                         in.lengths.data(), &in.count, in.out.data());
    else
      buildInteract(in.ti.data(), &in.N, in.W.data(), in.X.data(), &in.R, in.lengths.data(),
                    &in.count, in.out.data());
    benchmark::DoNotOptimize(in.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{in.N} * in.N);  // copies
}

void BM_buildInteract_library(benchmark::State &state) { BM_buildInteract<false>(state); }
void BM_buildInteract_literal(benchmark::State &state) { BM_buildInteract<true>(state); }

BENCHMARK(BM_buildInteract_library)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buildInteract_literal)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
