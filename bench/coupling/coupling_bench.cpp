// The four coupling routines beside their literal versions, at the sizes
// users run, q = 21, g = 1, on three inputs: a synthetic alignment-like
// matrix (skewed residue frequencies, gaps as the excluded code; N x 300),
// one drawn from the real column frequencies of the shipped kinase
// alignment (N x 259) and uniform random codes (N x 300). Items are column
// pairs scored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference/coupling.hpp"
#include "tolvanex.h"

namespace {

enum Input { synthetic, kinase, uniform };

struct Matrix {
  std::vector<std::int32_t> symbols;
  Input input;
  std::int32_t nrow, ncol, q = 21, g = 1, logflag = 0;
};

// Code counts per column (21 codes) of the shipped kinase alignment: the 20
// amino acids ACDEFGHIKLMNPQRSTVWY as 0..19, anything else (gaps, X) as 20,
// as the Python reader encodes them.
std::vector<std::array<double, 21>> kinase_column_counts() {
  std::ifstream in(TOLVANEX_PKINASE_FASTA);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", TOLVANEX_PKINASE_FASTA);
    std::exit(2);
  }
  constexpr std::string_view amino = "ACDEFGHIKLMNPQRSTVWY";
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>')
      rows.emplace_back();
    else if (!rows.empty())
      rows.back() += line;
  }
  std::vector<std::array<double, 21>> counts(rows.empty() ? 0 : rows[0].size());
  for (const std::string &row : rows)
    for (std::size_t c = 0; c < row.size() && c < counts.size(); ++c) {
      const auto at = amino.find(static_cast<char>(std::toupper(static_cast<unsigned char>(row[c]))));
      counts[c][at == std::string_view::npos ? 20 : at] += 1;
    }
  return counts;
}

// Synthetic: each column draws from its own skewed distribution over 20
// residues plus a gap rate, so columns differ in conservation.
// Uniform: every code equally likely in every column, the least favourable
// case for counting off the most frequent code (it covers about 1/21 of
// the rows).
// Kinase: each column draws its codes from that column's code frequencies in
// the shipped alignment (445 sequences x 259 columns), rows independently:
// the per-column conservation that the counting depends on is the real one,
// at any depth, without repeating the 445 sequences' rows.
const Matrix &matrix(Input input, int nrow, int ncol) {
  static std::vector<Matrix> cache;
  for (const Matrix &m : cache)
    if (m.input == input && m.nrow == nrow && m.ncol == ncol) return m;
  static const std::vector<std::array<double, 21>> kinase_counts = kinase_column_counts();
  Matrix m;
  m.input = input;
  m.nrow = nrow;
  m.ncol = ncol;
  m.symbols.resize(static_cast<std::size_t>(nrow) * ncol);
  std::mt19937_64 rng(42 + nrow + ncol);
  for (int c = 0; c < ncol; ++c) {
    std::vector<double> w(21);
    if (input == kinase && !kinase_counts.empty()) {
      const auto &f = kinase_counts[static_cast<std::size_t>(c) % kinase_counts.size()];
      w.assign(f.begin(), f.end());
    } else if (input == uniform) {
      w.assign(21, 1.0);
    } else {
      std::gamma_distribution<double> gam(0.5, 1.0);
      for (int a = 0; a < 20; ++a) w[a] = gam(rng);
      w[20] = std::uniform_real_distribution<double>(0.0, 0.3)(rng) * 20;
    }
    std::discrete_distribution<int> code(w.begin(), w.end());
    for (int r = 0; r < nrow; ++r) m.symbols[r + static_cast<std::size_t>(c) * nrow] = code(rng);
  }
  cache.push_back(std::move(m));
  return cache.back();
}

// The increments the library's counting performs on m (byte codes): column
// i's pairs are counted over its light rows (those off its most frequent
// code); eight lanes per block of column i with a group of eight columns,
// four where the block's stored pairs lie in one half of the group.
double library_increments(const Matrix &m) {
  const std::int64_t n = m.nrow;
  double total = 0;
  for (int i = 0; i < m.ncol; ++i) {
    std::vector<std::int64_t> counts(m.q, 0);
    for (std::int64_t r = 0; r < n; ++r) ++counts[m.symbols[r + static_cast<std::size_t>(i) * n]];
    std::int64_t top = 0;
    for (std::int64_t c : counts) top = std::max(top, c);
    const std::int64_t light = n - top;
    const std::int64_t rows = n > 0 ? light : 0;
    for (int first = i / 8 * 8; first < m.ncol; first += 8) {
      const int lo = i - first >= 4 ? 4 : 0, hi = m.ncol - first <= 4 ? 4 : 8;
      total += static_cast<double>(rows) * (hi - lo);
    }
  }
  return total;
}

enum Which { ORMI, SUMI, ESMI, DEMI };

template <bool Literal>
void run(const Matrix &m, Which w, double *s) {
  namespace ref = tolvanex::reference;
  const auto *x = m.symbols.data();
  switch (w) {
    case ORMI: Literal ? ref::computeORMI(x, &m.ncol, &m.nrow, s, &m.q, &m.logflag)
                       : computeORMI(x, &m.ncol, &m.nrow, s, &m.q, &m.logflag); break;
    case SUMI: Literal ? ref::computeSUMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag)
                       : computeSUMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag); break;
    case ESMI: Literal ? ref::computeESMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag)
                       : computeESMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag); break;
    case DEMI: Literal ? ref::computeDEMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag)
                       : computeDEMI(x, &m.ncol, &m.nrow, s, &m.g, &m.q, &m.logflag); break;
  }
}

template <bool Literal>
void BM_coupling(benchmark::State &state) {
  const Which w = static_cast<Which>(state.range(0));
  const Input input = static_cast<Input>(state.range(3));
  const Matrix &m = matrix(input, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  std::vector<double> scores(static_cast<std::size_t>(m.ncol) * m.ncol);
  for (auto _ : state) {
    std::fill(scores.begin(), scores.end(), 0.0);
    run<Literal>(m, w, scores.data());
    benchmark::DoNotOptimize(scores.data());
  }
  state.SetItemsProcessed(state.iterations() * m.ncol * (m.ncol + 1) / 2);
  // Per call: the increments of the counting, the library's and the
  // literal versions' (N per pair).
  state.counters["increments"] =
      Literal ? static_cast<double>(m.nrow) * m.ncol * (m.ncol + 1) / 2 : library_increments(m);
  static const char *names[] = {"computeORMI", "computeSUMI", "computeESMI", "computeDEMI"};
  static const char *inputs[] = {" synthetic", " kinase", " uniform"};
  state.SetLabel(std::string(names[w]) + inputs[input]);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int w = 0; w < 4; ++w) {
    for (int nrow : {1000, 10000, 30000}) b->Args({w, nrow, 300, synthetic});
    for (int nrow : {1000, 10000, 100000}) b->Args({w, nrow, 259, kinase});
    for (int nrow : {1000, 10000}) b->Args({w, nrow, 300, uniform});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_coupling<false>)->Name("library")->Apply(sizes);
BENCHMARK(BM_coupling<true>)->Name("literal")->Apply(sizes)->Iterations(1);

}  // namespace
