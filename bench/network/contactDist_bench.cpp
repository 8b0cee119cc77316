// contactDist beside its literal version. Items: node pairs.
#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

namespace {

template <bool Literal>
void BM_contactDist(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto &in = tolvanex::bench::nodes(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<std::int32_t> map(nn, 0);
  std::vector<double> dx(nn), dy(nn), dz(nn), s(nn);
  auto *call = Literal ? &tolvanex::reference::contactDist : &::contactDist;
  for (auto _ : state) {
    call(map.data(), dx.data(), dy.data(), dz.data(), s.data(), &n, &in.sqCutoff, in.x.data(),
         in.y.data(), in.z.data());
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (static_cast<std::int64_t>(n) * (n - 1) / 2));
}

BENCHMARK(BM_contactDist<false>)->Name("contactDist/library")->Arg(3000)->Arg(5000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_contactDist<true>)->Name("contactDist/literal")->Arg(3000)->Arg(5000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
