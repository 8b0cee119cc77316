// The bound of the coupling routines' counting on this machine: increments
// per second of plain loops with the library's access pattern (per row, one
// 64-bit load of eight byte codes already scaled to their cell offsets,
// code * 8 + lane, and one table row chosen by column i's code; eight
// increments into interleaved q x q x 8 int32 tables, 14 KB for q = 21, in
// L1). Codes are uniform random, so consecutive rows rarely hit the same
// cell: the case with the fewest store-to-load chains. The increment loops
// differ in how many table copies consecutive rows alternate between; the
// compare loops count the same rows without a store per increment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <immintrin.h>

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

// Counting by compares instead of increments: column i's rows grouped by
// its code a (listed once per column), each group's row words gathered
// four to a vector, and every code b of the group's columns counted by a
// byte compare against b * 8 + lane, the byte masks summed in registers and
// added to the table row every 63 vectors (4 x 63 < 256 fits a byte).
template <int K>
[[gnu::always_inline]] inline void compare_codes(const std::uint64_t *data, std::int64_t nvec, int b0,
                                                 std::int32_t *__restrict row) {
  for (std::int64_t v0 = 0; v0 < nvec; v0 += 63) {
    const std::int64_t v1 = std::min<std::int64_t>(nvec, v0 + 63);
    __m256i acc[K];
    for (int k = 0; k < K; ++k) acc[k] = _mm256_setzero_si256();
    for (std::int64_t v = v0; v < v1; ++v) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 4 * v));
      for (int k = 0; k < K; ++k) {
        const __m256i pattern =
            _mm256_set1_epi64x(static_cast<long long>(0x0706050403020100ull + 0x0808080808080808ull * (b0 + k)));
        acc[k] = _mm256_sub_epi8(acc[k], _mm256_cmpeq_epi8(x, pattern));
      }
    }
    for (int k = 0; k < K; ++k) {
      __m128i s = _mm_add_epi8(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
      s = _mm_add_epi8(s, _mm_srli_si128(s, 8));
      std::int32_t *cell = row + (b0 + k) * kLanes;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(cell),
                          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(cell)),
                                           _mm256_cvtepu8_epi32(s)));
    }
  }
}

template <int Pass>
void BM_compares(benchmark::State &state) {
  const std::int64_t n = state.range(0);
  const Codes &c = codes(n);
  // Rows by column i's code, as a column's list would hold them.
  std::vector<std::uint32_t> order(n);
  for (std::int64_t r = 0; r < n; ++r) order[r] = static_cast<std::uint32_t>(r);
  std::stable_sort(order.begin(), order.end(), [&](auto x, auto y) { return c.table_row[x] < c.table_row[y]; });
  std::vector<std::int64_t> start(kQ + 1, 0);
  for (std::int64_t r = 0; r < n; ++r) ++start[c.table_row[r] / (kQ * kLanes) + 1];
  for (int a = 0; a < kQ; ++a) start[a + 1] += start[a];
  constexpr std::int64_t size = kQ * kQ * kLanes;
  std::vector<std::int32_t> tables(size);
  std::vector<std::uint64_t> buffer(n + 4 * kQ);
  constexpr std::uint64_t kPad = 0x0007060504030201ull;  // byte l = (l + 1) % 8 matches no lane
  for (auto _ : state) {
    std::memset(tables.data(), 0, sizeof(std::int32_t) * tables.size());
    for (int a = 0; a < kQ; ++a) {
      std::uint64_t *words = buffer.data();
      std::int64_t k = 0;
      for (std::int64_t e = start[a]; e < start[a + 1]; ++e) words[k++] = c.rows[order[e]];
      while (k % 4 != 0) words[k++] = kPad;
      std::int32_t *row = tables.data() + a * kQ * kLanes;
      if constexpr (Pass == 7) {
        compare_codes<7>(buffer.data(), k / 4, 0, row);
        compare_codes<7>(buffer.data(), k / 4, 7, row);
        compare_codes<7>(buffer.data(), k / 4, 14, row);
      } else {
        compare_codes<Pass>(buffer.data(), k / 4, 0, row);
        compare_codes<kQ - Pass>(buffer.data(), k / 4, Pass, row);
      }
    }
    benchmark::DoNotOptimize(tables.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kLanes);  // the increments they replace
}

BENCHMARK(BM_compares<7>)->Name("compares/pass:7")->Arg(1000)->Arg(10000);
BENCHMARK(BM_compares<11>)->Name("compares/pass:11")->Arg(1000)->Arg(10000);
BENCHMARK(BM_compares<14>)->Name("compares/pass:14")->Arg(1000)->Arg(10000);
BENCHMARK(BM_increments<1>)->Name("increments/copies:1")->Arg(1000)->Arg(10000);
BENCHMARK(BM_increments<2>)->Name("increments/copies:2")->Arg(1000)->Arg(10000);
BENCHMARK(BM_increments<4>)->Name("increments/copies:4")->Arg(1000)->Arg(10000);

}  // namespace
