// invHess beside its literal version: V1 = V2 (as for a symmetric
// decomposition), the mode list in order, six positions skipped. Items:
// terms t, n(n + 1)/2 x (n - s), one division each.
#include <benchmark/benchmark.h>

#include <numeric>

#include "bench_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

namespace {

template <bool Literal>
void BM_invHess(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::int32_t skip = 6;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const auto vectors = tolvanex::bench::uniform(nn, n, -1.0, 1.0);
  const auto lambda = tolvanex::bench::uniform(n, n + 1, 0.5, 20.0);
  std::vector<std::int32_t> modes(n);
  std::iota(modes.begin(), modes.end(), 1);
  std::vector<double> pinv(nn, 0.0);
  auto *call = Literal ? &tolvanex::reference::invHess : &::invHess;
  for (auto _ : state) {
    call(&n, pinv.data(), vectors.data(), modes.data(), lambda.data(), &skip, vectors.data());
    benchmark::DoNotOptimize(pinv.data());
    benchmark::ClobberMemory();
  }
  const std::int64_t terms = static_cast<std::int64_t>(n) * (n + 1) / 2 * (n - skip);
  state.SetItemsProcessed(state.iterations() * terms);
}

BENCHMARK(BM_invHess<false>)->Name("invHess/library")->Arg(1500)->Arg(2000)->Arg(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_invHess<true>)->Name("invHess/literal")->Arg(1500)->Arg(2000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
