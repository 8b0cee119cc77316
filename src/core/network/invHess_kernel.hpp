// The invHess kernel, written once over a vector type S (common/simd/baseline.hpp or
// common/simd/avx2.hpp) and compiled once per instruction set.
//
// Why the loop order keeps every element's sequence of operations: the
// literal loop gives element (i, j), i <= j, the terms
//   t(i, j, m) = (V1(i, k) * V2(j, k)) / lambda[m],  k = modeList[m] - 1,
// added one at a time in ascending m, and gives (j, i) the same terms. Here
// the position m is the outer loop over a small square tile of the upper
// triangle of P and its mirror tile in the lower triangle, which stay in
// the first-level cache. For each m (or pair m, m + 1) every element of the
// tiles is loaded, receives its term(s) in ascending m by
// P(i, j) = P(i, j) + t, and is stored, so across the m loop each element
// still starts from the caller's value and receives exactly its terms, each
// formed by one multiply then one divide, in ascending m: the running sum
// lives in P itself. Lanes are distinct elements, never parts of one sum.
// Each term is computed once and serves both triangles (the mirror takes the
// transposed W x W term block, W = vector width), as in the literal loop.
//
// Why this order is fast: for one m a tile reads contiguous runs of column
// k of V1 and of V2, so the eigenvector matrices are walked down their
// columns, and the vector divisions (with the multiply-add quotients
// beside them, the routine's bound) are issued back to back.
//
// Two variants, both keeping every element's sequence:
// - Without the mirror (Mirror = false): when P starts symmetric to the
//   bit, (j, i) would receive the same terms in the same order from the
//   same starting bits as (i, j), so it ends with the same bits; the caller
//   then computes the upper triangle only and copies it. This halves the
//   additions, drops the transposes and half the traffic to P.
// - With a vector type that offers a multiply-add quotient (S::fused_slots
//   > 0, common/simd/fma.hpp, which holds the proof that it gives the bits of the
//   division), S::fused_slots of the inv_hess_positions x W term vectors of
//   each pass take it and the others vdivpd, for every tile and position
//   whose strips of V1 and V2 and whose eigenvalue pass the range check;
//   other tiles divide every term.
//
// Only templates on S are defined here: with S in an unnamed namespace every
// instantiation is local to its translation unit.
#pragma once

#include <cstdint>

namespace tolvanex::network::kernel {

// Edge of a square tile of P, a multiple of every vector width. A tile and
// its mirror are 2 x 32 x 32 elements (16 KB), so for one position m the
// updates stay in the first-level cache, and each position reads 32
// contiguous rows of a column of V1 and of V2 (256 divisions per position
// for one such pair of strips).
inline constexpr std::int64_t inv_hess_tile_edge = 32;

// Positions ahead whose eigenvector strips are fetched early: the next
// column of V1 is a new cache line and page at every position, and without
// the hint its latency shows between the divisions.
inline constexpr std::int64_t inv_hess_prefetch_distance = 3;

// Positions handled together: each element of the tile is loaded once,
// receives the terms of these positions one after the other in ascending
// m, and is stored once, which halves the traffic to the tile.
inline constexpr int inv_hess_positions = 2;

template <class S>
using TermBlock = typename S::V[S::lanes];

// Term vectors per pass of U positions that take the multiply-add quotient:
// none for vector types without one.
template <class S, int U>
constexpr int fused_slots() {
  if constexpr (requires { S::fused_slots; })
    return S::fused_slots * U / inv_hess_positions;
  else
    return 0;
}

// The U x W term vectors of rows ib.. (lanes), columns jb.. of U positions
// (always inlined, as add_blocks, so that the term blocks stay in
// registers):
// t[u][b] lane a = (V1(ib + a, k_u) * V2(jb + b, k_u)) / lambda[m + u], the
// product first, then the quotient. Fused: the first fused_slots<S, U>()
// of them, in (u, b) order, by the multiply-add quotient.
template <class S, int U, bool Fused, class Divisor>
[[gnu::always_inline]] inline void form_terms(TermBlock<S> (&t)[U],
                                              const double *const (&left)[U],
                                              const double *const (&right)[U],
                                              const Divisor (&d)[U], std::int64_t ib,
                                              std::int64_t jb) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  for (int u = 0; u < U; ++u) {
    const V x = S::load(left[u] + ib);  // V1(ib + a, k)
    for (int b = 0; b < W; ++b) {
      const V a = S::mul(x, S::broadcast(right[u][jb + b]));
      if constexpr (Fused && fused_slots<S, U>() > 0) {
        if (u * W + b < fused_slots<S, U>()) {
          t[u][b] = S::fused_div(a, d[u]);
          continue;
        }
      }
      t[u][b] = S::div(a, d[u].b);
    }
  }
}

// A vector type without a multiply-add quotient needs the divisor only.
template <class S>
struct PlainDivisor {
  typename S::V b;
  static PlainDivisor of(double lambda) noexcept { return {S::broadcast(lambda)}; }
};

template <class S>
auto divisor_of(double lambda) noexcept {
  if constexpr (fused_slots<S, inv_hess_positions>() > 0)
    return S::divisor(lambda);
  else
    return PlainDivisor<S>::of(lambda);
}

// For U consecutive positions: P(i, j) += t_u for the W x W term blocks of
// rows ib.., columns jb.. (ib < jb), u ascending, and, with Mirror, the same
// for the mirror P(j, i).
template <class S, int U, bool Mirror>
[[gnu::always_inline]] inline void add_blocks(double *P, std::int64_t n, std::int64_t ib,
                                              std::int64_t jb, TermBlock<S> (&t)[U]) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  for (int b = 0; b < W; ++b) {
    double *upper = P + ib + (jb + b) * n;  // P(ib + a, jb + b), a = lane
    V acc = S::load(upper);
    for (int u = 0; u < U; ++u) acc = S::add(acc, t[u][b]);
    S::store(upper, acc);
  }
  if constexpr (!Mirror) return;
  for (int u = 0; u < U; ++u) S::transpose(t[u]);  // t[u][a] lane b: t(ib + a, jb + b)
  for (int a = 0; a < W; ++a) {
    double *lower = P + jb + (ib + a) * n;  // P(jb + b, ib + a), b = lane
    V acc = S::load(lower);
    for (int u = 0; u < U; ++u) acc = S::add(acc, t[u][a]);
    S::store(lower, acc);
  }
}

// The diagonal W x W block at jb for U consecutive positions: element
// (jb + a, jb + b) takes t(jb + a, jb + b) when a <= b (the diagonal once)
// and the mirror term t(jb + b, jb + a) when a > b. The W(W-1)/2 terms with
// a > b are computed and dropped; that is the only extra work and it
// touches nothing.
template <class S, int U>
void add_diagonal_block(double *P, std::int64_t n, std::int64_t jb, TermBlock<S> (&t)[U],
                        const TermBlock<S> &keep_upper) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  V mirror[U][W];
  for (int u = 0; u < U; ++u) {
    for (int b = 0; b < W; ++b) mirror[u][b] = t[u][b];
    S::transpose(mirror[u]);  // mirror[u][b] lane a: t(jb + b, jb + a)
  }
  for (int b = 0; b < W; ++b) {
    double *column = P + jb + (jb + b) * n;
    V acc = S::load(column);
    for (int u = 0; u < U; ++u) acc = S::add(acc, S::select(keep_upper[b], t[u][b], mirror[u][b]));
    S::store(column, acc);
  }
}

// Whether the multiply-add quotient may form the terms of positions
// m .. m+U-1 over rows i0 .. i1-1 and columns j0 .. j1-1: the conditions of
// common/simd/fma.hpp, 2^-200 <= |x| <= 2^200 for every factor of the strips and
// every eigenvalue, so that each product a is in [2^-400, 2^400].
template <class S, int U>
bool fused_allowed(const double *const (&left)[U], const double *const (&right)[U],
                   const double *eigenvalues, std::int64_t m, std::int64_t i0, std::int64_t i1,
                   std::int64_t j0, std::int64_t j1) noexcept {
  for (int u = 0; u < U; ++u)
    if (!S::factor_in_range(eigenvalues[m + u]) || !S::factors_in_range(left[u] + i0, i1 - i0) ||
        !S::factors_in_range(right[u] + j0, j1 - j0))
      return false;
  return true;
}

// The term blocks of U positions over rows i0 .. i1-1 of columns
// j0 .. j1-1 (i0 <= j0, edges multiples of W) added to P and, with Mirror,
// to the mirror. When i0 == j0 the tile holds diagonal blocks, whose lower
// halves are the mirrors of its own upper ones (written in both variants);
// they are done after the column's other blocks, out of the inner loop, so
// that the term blocks there stay in registers.
template <class S, int U, bool Mirror, bool Fused, class Divisor>
void add_tile_terms(std::int64_t n, double *P, const double *const (&left)[U],
                    const double *const (&right)[U], const Divisor (&d)[U], std::int64_t i0,
                    std::int64_t i1, std::int64_t j0, std::int64_t j1) noexcept {
  constexpr int W = S::lanes;
  const bool diagonal = i0 == j0;
  for (std::int64_t jb = j0; jb < j1; jb += W) {
    const std::int64_t end = diagonal ? jb : i1;  // block rows off the diagonal
    for (std::int64_t ib = i0; ib < end; ib += W) {
      TermBlock<S> t[U];  // t[u][b] lane a: t(ib + a, jb + b, m + u)
      form_terms<S, U, Fused>(t, left, right, d, ib, jb);
      add_blocks<S, U, Mirror>(P, n, ib, jb, t);
    }
    if (diagonal) {
      TermBlock<S> keep_upper;  // keep_upper[b]: lanes a <= b
      for (int b = 0; b < W; ++b) keep_upper[b] = S::lanes_up_to(b);
      TermBlock<S> t[U];
      form_terms<S, U, Fused>(t, left, right, d, jb, jb);
      add_diagonal_block<S, U>(P, n, jb, t, keep_upper);
    }
  }
}

// The positions m .. m+U-1 over one tile (see add_tile_terms).
template <class S, int U, bool Mirror>
void inv_hess_tile_positions(std::int64_t n, double *P, const double *V1,
                             const std::int32_t *modeList, const double *eigenvalues,
                             const double *V2, std::int64_t m, std::int64_t i0, std::int64_t i1,
                             std::int64_t j0, std::int64_t j1) noexcept {
  const double *left[U];
  const double *right[U];
  decltype(divisor_of<S>(0.0)) d[U];
  for (int u = 0; u < U; ++u) {
    const std::int64_t k = static_cast<std::int64_t>(modeList[m + u]) - 1;
    left[u] = V1 + k * n;
    right[u] = V2 + k * n;
    d[u] = divisor_of<S>(eigenvalues[m + u]);
  }
  for (int u = 0; u < U; ++u) {
    const std::int64_t ahead = m + u + inv_hess_prefetch_distance;
    if (ahead >= n) break;
    const std::int64_t k = static_cast<std::int64_t>(modeList[ahead]) - 1;
    for (std::int64_t i = i0; i < i1; i += 8) __builtin_prefetch(V1 + k * n + i);
    for (std::int64_t j = j0; j < j1; j += 8) __builtin_prefetch(V2 + k * n + j);
  }
  if constexpr (fused_slots<S, U>() > 0) {
    if (fused_allowed<S, U>(left, right, eigenvalues, m, i0, i1, j0, j1)) {
      add_tile_terms<S, U, Mirror, true>(n, P, left, right, d, i0, i1, j0, j1);
      return;
    }
  }
  add_tile_terms<S, U, Mirror, false>(n, P, left, right, d, i0, i1, j0, j1);
}

template <class S, bool Mirror>
void inv_hess_tile(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                   const double *eigenvalues, std::int64_t skip, const double *V2,
                   std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1) noexcept {
  constexpr int U = inv_hess_positions;
  std::int64_t m = skip;
  for (; m + U <= n; m += U)
    inv_hess_tile_positions<S, U, Mirror>(n, P, V1, modeList, eigenvalues, V2, m, i0, i1, j0,
                                          j1);
  for (; m < n; ++m)
    inv_hess_tile_positions<S, 1, Mirror>(n, P, V1, modeList, eigenvalues, V2, m, i0, i1, j0,
                                          j1);
}

template <class S, bool Mirror>
void inv_hess_tiles(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                    const double *eigenvalues, std::int64_t skip, const double *V2,
                    std::int64_t blocked) noexcept {
  constexpr std::int64_t T = inv_hess_tile_edge;
  // Column strip outer: the rows j0.. of V2 that every tile of the strip
  // reads stay in cache while the rows i0.. of V1 stream past.
  for (std::int64_t j0 = 0; j0 < blocked; j0 += T) {
    const std::int64_t j1 = j0 + T < blocked ? j0 + T : blocked;
    for (std::int64_t i0 = 0; i0 <= j0; i0 += T) {
      const std::int64_t i1 = i0 + T < blocked ? i0 + T : blocked;
      inv_hess_tile<S, Mirror>(n, P, V1, modeList, eigenvalues, skip, V2, i0, i1, j0, j1);
    }
  }
}

// mirror = false: the caller has checked that P(j, i) and P(i, j) hold the
// same bits for i, j below the returned count, and copies the upper
// triangle of that block onto the lower one afterwards.
template <class S>
std::int64_t inv_hess_blocks(std::int64_t n, double *P, const double *V1,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *V2, bool mirror) noexcept {
  constexpr int W = S::lanes;
  constexpr std::int64_t T = inv_hess_tile_edge;
  static_assert(T % W == 0, "tiles hold whole vector blocks");
  const std::int64_t blocked = n - n % W;
  if (mirror)
    inv_hess_tiles<S, true>(n, P, V1, modeList, eigenvalues, skip, V2, blocked);
  else
    inv_hess_tiles<S, false>(n, P, V1, modeList, eigenvalues, skip, V2, blocked);
  return blocked;
}

}  // namespace tolvanex::network::kernel
