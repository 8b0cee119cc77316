// getBfacs beside its literal version on a symmetric source matrix. Items:
// additions into the sums, N (N - 1)^2.
#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

namespace {

template <bool Literal>
void BM_getBfacs(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  auto c = tolvanex::bench::uniform(nn, n, -1.0, 1.0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < i; ++j) c[j + static_cast<std::size_t>(i) * n] = c[i + static_cast<std::size_t>(j) * n];
  std::vector<double> b(n, 0.0);
  auto *call = Literal ? &tolvanex::reference::getBfacs : &::getBfacs;
  for (auto _ : state) {
    call(&n, c.data(), b.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * (n - 1) * (n - 1));
}

BENCHMARK(BM_getBfacs<false>)->Name("getBfacs/library")->Arg(1000)->Arg(1500)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getBfacs<true>)->Name("getBfacs/literal")->Arg(1000)->Arg(1500)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
