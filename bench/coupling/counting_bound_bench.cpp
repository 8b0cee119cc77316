// The bound of the coupling routines' counting on this machine: increments
// per second of plain loops with the library's access pattern (per row, one
// 64-bit load of eight byte codes already scaled to their cell offsets,
// code * 8 + lane, and one table row chosen by column i's code; eight
// increments into interleaved q x q x 8 int32 tables, 14 KB for q = 21, in
// L1). Codes are uniform random, so consecutive rows rarely hit the same
// cell: the case with the fewest store-to-load chains. The loops differ in
// how many table copies consecutive rows alternate between.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kQ = 21, kLanes = 8;

struct Codes {
  std::vector<std::uint64_t> rows;       // eight scaled codes per row
  std::vector<std::uint32_t> table_row;  // column i's code * q * 8
};

const Codes &codes(std::int64_t n) {
  static Codes c;
  if (static_cast<std::int64_t>(c.rows.size()) == n) return c;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> code(0, kQ - 1);
  c.rows.resize(n);
  c.table_row.resize(n);
  for (std::int64_t r = 0; r < n; ++r) {
    std::uint64_t v = 0;
    for (int l = 0; l < kLanes; ++l) v |= static_cast<std::uint64_t>(code(rng) * kLanes + l) << (8 * l);
    c.rows[r] = v;
    c.table_row[r] = static_cast<std::uint32_t>(code(rng) * kQ * kLanes);
  }
  return c;
}

[[gnu::always_inline]] inline void count_row(std::int32_t *__restrict x, std::uint64_t v) {
  const auto lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
  ++x[lo & 0xff];
  ++x[(lo >> 8) & 0xff];
  ++x[(lo >> 16) & 0xff];
  ++x[lo >> 24];
  ++x[hi & 0xff];
  ++x[(hi >> 8) & 0xff];
  ++x[(hi >> 16) & 0xff];
  ++x[hi >> 24];
}

// Copies tables; row r counts into copy r % Copies.
template <int Copies>
void BM_increments(benchmark::State &state) {
  const std::int64_t n = state.range(0);
  const Codes &c = codes(n);
  constexpr std::int64_t size = kQ * kQ * kLanes;
  std::vector<std::int32_t> tables(size * Copies);
  for (auto _ : state) {
    std::memset(tables.data(), 0, sizeof(std::int32_t) * tables.size());
    std::int32_t *__restrict t = tables.data();
    const std::uint64_t *__restrict rows = c.rows.data();
    const std::uint32_t *__restrict tr = c.table_row.data();
    std::int64_t r = 0;
    for (; r + Copies <= n; r += Copies)
      for (int k = 0; k < Copies; ++k) count_row(t + k * size + tr[r + k], rows[r + k]);
    for (; r < n; ++r) count_row(t + tr[r], rows[r]);
    benchmark::DoNotOptimize(t);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kLanes);  // increments
}

BENCHMARK(BM_increments<1>)->Name("increments/copies:1")->Arg(1000)->Arg(10000);
BENCHMARK(BM_increments<2>)->Name("increments/copies:2")->Arg(1000)->Arg(10000);
BENCHMARK(BM_increments<4>)->Name("increments/copies:4")->Arg(1000)->Arg(10000);

}  // namespace
