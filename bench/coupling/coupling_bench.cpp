// The four coupling routines beside their literal versions, at the sizes
// users run: 10000 x 300 and 1000 x 300 with q = 21, g = 1, on an
// alignment-like matrix (skewed residue frequencies, gaps as the excluded
// code). Items are column pairs scored.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reference/coupling.hpp"
#include "tolvanex.h"

namespace {

struct Matrix {
  std::vector<std::int32_t> symbols;
  std::int32_t nrow, ncol, q = 21, g = 1, logflag = 0;
};

// Each column draws from its own skewed distribution over 20 residues plus
// a gap rate, so columns differ in conservation as in real alignments.
const Matrix &matrix(int nrow, int ncol) {
  static std::vector<Matrix> cache;
  for (const Matrix &m : cache)
    if (m.nrow == nrow && m.ncol == ncol) return m;
  Matrix m;
  m.nrow = nrow;
  m.ncol = ncol;
  m.symbols.resize(static_cast<std::size_t>(nrow) * ncol);
  std::mt19937_64 rng(42 + nrow + ncol);
  for (int c = 0; c < ncol; ++c) {
    std::vector<double> w(21);
    std::gamma_distribution<double> gam(0.5, 1.0);
    for (int a = 0; a < 20; ++a) w[a] = gam(rng);
    w[20] = std::uniform_real_distribution<double>(0.0, 0.3)(rng) * 20;
    std::discrete_distribution<int> code(w.begin(), w.end());
    for (int r = 0; r < nrow; ++r) m.symbols[r + static_cast<std::size_t>(c) * nrow] = code(rng);
  }
  cache.push_back(std::move(m));
  return cache.back();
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
  const Matrix &m = matrix(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  std::vector<double> scores(static_cast<std::size_t>(m.ncol) * m.ncol);
  for (auto _ : state) {
    std::fill(scores.begin(), scores.end(), 0.0);
    run<Literal>(m, w, scores.data());
    benchmark::DoNotOptimize(scores.data());
  }
  state.SetItemsProcessed(state.iterations() * m.ncol * (m.ncol + 1) / 2);
  static const char *names[] = {"computeORMI", "computeSUMI", "computeESMI", "computeDEMI"};
  state.SetLabel(names[w]);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int w = 0; w < 4; ++w)
    for (int nrow : {1000, 10000, 30000}) b->Args({w, nrow, 300});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_coupling<false>)->Name("library")->Apply(sizes);
BENCHMARK(BM_coupling<true>)->Name("literal")->Apply(sizes)->Iterations(1);

}  // namespace
