// The sweep, written once over a vector type S (common/simd/baseline.hpp or
// common/simd/avx2.hpp) and compiled once per instruction set
// (kernel_<isa>.cpp). The rows of W and G are added S::lanes states at a
// time: each state's sum is its own lane, so the vectors change no sum. The
// state loops run over a padded width (a multiple of 4, so of every
// S::lanes), known at compile time for the common ones, so that the rows
// stay in vector registers; the padding lanes hold zeros and never reach a
// result. The per-sequence softmax is plain code: its maximum and its sum
// run over the states in order.
//
// Cache tiles: sequences in chunks of kSequences and columns j in blocks of
// kColumns, so that a block's rows of W (or G) stay in the core's cache
// while a chunk of sequences reads (adds to) them. The tiles reorder no sum:
// each z(a) still adds j = 0, 1, ... in turn and each G row still receives
// the sequences in row order.
#pragma once

#include <cmath>

#include "pseudo_likelihood/kernel.hpp"

// Only templates on S are defined here: with S in an unnamed namespace every
// instantiation is local to its translation unit.
namespace tolvanex::models::plm::kernel {

// min(end, bound), a template on S rather than std::min, whose instance
// would be shared with the other instruction sets' files.
template <class S>
int64_t tile_end(int64_t end, int64_t bound) noexcept {
  return end < bound ? end : bound;
}

// to[a] += from[a], a < width (a multiple of S::lanes).
template <class S, int QP>
[[gnu::always_inline]] inline void add_row(double *__restrict to, const double *__restrict from,
                                           int width) noexcept {
  const int n = QP > 0 ? QP : width;
  for (int a = 0; a < n; a += S::lanes) S::store(to + a, S::add(S::load(to + a), S::load(from + a)));
}

// z[a] += W(id[j], a) for j in [j0, j1), in turn: with the width known the
// row stays in registers across the block's columns.
template <class S, int QP>
[[gnu::always_inline]] inline void add_rows(double *__restrict z, const double *__restrict W,
                                            const int32_t *id, int64_t j0, int64_t j1, int width) noexcept {
  if constexpr (QP > 0) {
    constexpr int kVectors = QP / S::lanes;
    typename S::V acc[kVectors];
    for (int k = 0; k < kVectors; ++k) acc[k] = S::load(z + k * S::lanes);
    for (int64_t j = j0; j < j1; ++j) {
      const double *row = W + id[j];
      for (int k = 0; k < kVectors; ++k) acc[k] = S::add(acc[k], S::load(row + k * S::lanes));
    }
    for (int k = 0; k < kVectors; ++k) S::store(z + k * S::lanes, acc[k]);
  } else {
    for (int64_t j = j0; j < j1; ++j) add_row<S, 0>(z, W + id[j], width);
  }
}

// G(id[j], a) += p[a] for j in [j0, j1): with the width known, p is loaded
// once for the block's columns.
template <class S, int QP>
[[gnu::always_inline]] inline void add_to_rows(double *__restrict G, const double *__restrict p,
                                               const int32_t *id, int64_t j0, int64_t j1, int width) noexcept {
  if constexpr (QP > 0) {
    constexpr int kVectors = QP / S::lanes;
    typename S::V pv[kVectors];
    for (int k = 0; k < kVectors; ++k) pv[k] = S::load(p + k * S::lanes);
    for (int64_t j = j0; j < j1; ++j) {
      double *row = G + id[j];
      for (int k = 0; k < kVectors; ++k) S::store(row + k * S::lanes, S::add(S::load(row + k * S::lanes), pv[k]));
    }
  } else {
    for (int64_t j = j0; j < j1; ++j) add_row<S, 0>(G + id[j], p, width);
  }
}

template <class S, int QP>
double sweep_tiled(const Sweep &s) noexcept {
  const int q = s.q;
  const int qp = QP > 0 ? QP : s.qp;
  const int64_t ncol = s.ncol;
  double *__restrict Z = s.Z;
  double *__restrict P = s.P;
  double gh[kMaxWidth] = {};
  double f = 0.0;
  for (int64_t n0 = 0; n0 < s.nrow; n0 += kSequences) {
    const int64_t n1 = tile_end<S>(n0 + kSequences, s.nrow);
    for (int64_t n = n0; n < n1; ++n) {
      double *z = Z + (n - n0) * qp;
      for (int a = 0; a < qp; ++a) z[a] = a < q ? s.h[a] : 0.0;
    }
    for (int64_t j0 = 0; j0 < ncol; j0 += kColumns) {
      const int64_t j1 = tile_end<S>(j0 + kColumns, ncol);
      for (int64_t n = n0; n < n1; ++n) {
        double *z = Z + (n - n0) * qp;
        const int32_t *id = s.idx + n * ncol;
        add_rows<S, QP>(z, s.W, id, j0, j1, qp);
      }
    }
    for (int64_t n = n0; n < n1; ++n) {
      const double *z = Z + (n - n0) * qp;
      double *p = P + (n - n0) * qp;
      const double wn = s.w[n];
      double m = z[0];
      for (int a = 1; a < q; ++a) m = z[a] > m ? z[a] : m;
      double e[kMaxWidth];
      double sum = 0.0;
      for (int a = 0; a < q; ++a) {
        e[a] = std::exp(z[a] - m);
        sum += e[a];
      }
      const int x = s.xi[n];
      f += wn * ((m + std::log(sum)) - z[x]);
      for (int a = 0; a < qp; ++a) p[a] = a < q ? (wn * e[a]) / sum : 0.0;
      p[x] -= wn;
      for (int a = 0; a < qp; ++a) gh[a] += p[a];
    }
    for (int64_t j0 = 0; j0 < ncol; j0 += kColumns) {
      const int64_t j1 = tile_end<S>(j0 + kColumns, ncol);
      for (int64_t n = n0; n < n1; ++n) {
        const double *p = P + (n - n0) * qp;
        const int32_t *id = s.idx + n * ncol;
        add_to_rows<S, QP>(s.G, p, id, j0, j1, qp);
      }
    }
  }
  for (int a = 0; a < qp; ++a) s.gh[a] += gh[a];
  return f;
}

// The sweep for the padded width s.qp.
template <class S>
double sweep(const Sweep &s) noexcept {
  static_assert(4 % S::lanes == 0, "rows are padded to a multiple of 4 states");
  switch (s.qp) {
    case 4: return sweep_tiled<S, 4>(s);
    case 8: return sweep_tiled<S, 8>(s);
    case 12: return sweep_tiled<S, 12>(s);
    case 16: return sweep_tiled<S, 16>(s);
    case 20: return sweep_tiled<S, 20>(s);
    case 24: return sweep_tiled<S, 24>(s);
    case 28: return sweep_tiled<S, 28>(s);
    case 32: return sweep_tiled<S, 32>(s);
    default: return sweep_tiled<S, 0>(s);
  }
}

}  // namespace tolvanex::models::plm::kernel
