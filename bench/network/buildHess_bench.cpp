// buildHess beside its literal version, on the contact network of the
// benchmark nodes with unit springs. Items: contact-map entries visited.
#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

namespace {

const tolvanex::bench::Network &network(std::int32_t n) {
  static std::map<std::int32_t, tolvanex::bench::Network> cache;
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    const auto &in = tolvanex::bench::nodes(n);
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    auto &net = it->second;
    net.map.assign(nn, 0);
    net.dx.assign(nn, 0.0);
    net.dy.assign(nn, 0.0);
    net.dz.assign(nn, 0.0);
    net.s.assign(nn, 0.0);
    net.springs.assign(nn, 1.0);
    ::contactDist(net.map.data(), net.dx.data(), net.dy.data(), net.dz.data(), net.s.data(), &n,
                  &in.sqCutoff, in.x.data(), in.y.data(), in.z.data());
  }
  return it->second;
}

template <bool Literal>
void BM_buildHess(benchmark::State &state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto &net = network(n);
  std::vector<double> hessian(9 * static_cast<std::size_t>(n) * n, 0.0);
  auto *call = Literal ? &tolvanex::reference::buildHess : &::buildHess;
  for (auto _ : state) {
    call(&n, net.map.data(), hessian.data(), net.springs.data(), net.dx.data(), net.dy.data(),
         net.dz.data(), net.s.data());
    benchmark::DoNotOptimize(hessian.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n);
  std::int64_t contacts = 0;
  for (auto v : net.map) contacts += v == 1;
  state.counters["contacts"] = static_cast<double>(contacts);
}

BENCHMARK(BM_buildHess<false>)->Name("buildHess/library")->Arg(3000)->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buildHess<true>)->Name("buildHess/literal")->Arg(3000)->Arg(4000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
