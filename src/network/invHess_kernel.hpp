// The invHess kernel, written once over a vector type S (simd_baseline.hpp or
// simd_avx2.hpp) and compiled once per instruction set.
//
// Why the loop order keeps every element's sequence of operations: the
// literal loop gives element (i, j), i <= j, the terms
//   t(i, j, m) = (V1(i, k) * V2(j, k)) / lambda[m],  k = modeList[m] - 1,
// added one at a time in ascending m, and gives (j, i) the same terms. Here
// the position m is the outer loop over a small tile of P that stays in the
// first-level cache: the upper part is rows i0 .. i1-1 of the W columns
// jb .. jb+W-1 (W = vector width), the lower part the mirror elements (j, i).
// For one m every element of the tile is updated once, P(i, j) = P(i, j) + t,
// so across the m loop each element still starts from the caller's value and
// receives exactly its terms, each formed by one multiply then one divide,
// in ascending m: the running sum lives in P itself. Lanes are distinct
// elements, never parts of one sum. Each term is computed once and serves
// both triangles (the lower part takes the transposed W x W term block), as
// in the literal loop.
//
// Why this order is fast: for one m the tile reads a contiguous run of
// column k of V1 (rows i0 .. i1-1) and W values of V2, so the eigenvector
// matrices are walked down their columns, and the vector divisions, which
// bound the whole routine, are issued back to back.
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

// P(i, j) += t for the W x W term block of rows ib.., columns jb.. (ib < jb),
// and the mirror P(j, i) += t.
template <class S>
void add_block_and_mirror(double *P, std::int64_t n, std::int64_t ib, std::int64_t jb,
                          typename S::V (&t)[S::lanes]) noexcept {
  constexpr int W = S::lanes;
  for (int b = 0; b < W; ++b) {
    double *upper = P + ib + (jb + b) * n;  // P(ib + a, jb + b), a = lane
    S::store(upper, S::add(S::load(upper), t[b]));
  }
  S::transpose(t);  // t[a] lane b: t(ib + a, jb + b)
  for (int a = 0; a < W; ++a) {
    double *lower = P + jb + (ib + a) * n;  // P(jb + b, ib + a), b = lane
    S::store(lower, S::add(S::load(lower), t[a]));
  }
}

// The diagonal W x W block at jb: element (jb + a, jb + b) takes
// t(jb + a, jb + b) when a <= b (the diagonal once) and the mirror term
// t(jb + b, jb + a) when a > b. The W(W-1)/2 terms with a > b are computed
// and dropped; that is the only extra work and it touches nothing.
template <class S>
void add_diagonal_block(double *P, std::int64_t n, std::int64_t jb,
                        const typename S::V (&t)[S::lanes],
                        const typename S::V (&keep_upper)[S::lanes]) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  V mirror[W];
  for (int b = 0; b < W; ++b) mirror[b] = t[b];
  S::transpose(mirror);  // mirror[b] lane a: t(jb + b, jb + a)
  for (int b = 0; b < W; ++b) {
    double *column = P + jb + (jb + b) * n;
    S::store(column, S::add(S::load(column), S::select(keep_upper[b], t[b], mirror[b])));
  }
}

// One tile: rows i0 .. i1-1 of columns j0 .. j1-1 (i0 <= j0, edges
// multiples of W) and their mirror, for all positions m from skip to n-1.
// When i0 == j0 the tile holds diagonal blocks, whose lower halves are the
// mirrors of its own upper ones.
template <class S>
void inv_hess_tile(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                   const double *eigenvalues, std::int64_t skip, const double *V2,
                   std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  const bool diagonal = i0 == j0;
  V keep_upper[W];  // keep_upper[b]: lanes a <= b
  for (int b = 0; b < W; ++b) keep_upper[b] = S::lanes_up_to(b);
  for (std::int64_t m = skip; m < n; ++m) {
    const std::int64_t k = static_cast<std::int64_t>(modeList[m]) - 1;
    const double *left = V1 + k * n;
    const double *right = V2 + k * n;
    const V lambda = S::broadcast(eigenvalues[m]);
    if (m + inv_hess_prefetch_distance < n) {
      const std::int64_t ahead =
          static_cast<std::int64_t>(modeList[m + inv_hess_prefetch_distance]) - 1;
      for (std::int64_t i = i0; i < i1; i += 8) __builtin_prefetch(V1 + ahead * n + i);
      for (std::int64_t j = j0; j < j1; j += 8) __builtin_prefetch(V2 + ahead * n + j);
    }
    for (std::int64_t jb = j0; jb < j1; jb += W) {
      V r[W];  // V2(jb + b, k)
      for (int b = 0; b < W; ++b) r[b] = S::broadcast(right[jb + b]);
      const std::int64_t off_end = diagonal ? jb : i1;
      for (std::int64_t ib = i0; ib < off_end; ib += W) {
        const V x = S::load(left + ib);  // V1(ib + a, k)
        V t[W];                          // t[b] lane a: t(ib + a, jb + b, m)
        for (int b = 0; b < W; ++b) t[b] = S::div(S::mul(x, r[b]), lambda);
        add_block_and_mirror<S>(P, n, ib, jb, t);
      }
      if (diagonal) {
        const V x = S::load(left + jb);
        V t[W];
        for (int b = 0; b < W; ++b) t[b] = S::div(S::mul(x, r[b]), lambda);
        add_diagonal_block<S>(P, n, jb, t, keep_upper);
      }
    }
  }
}

template <class S>
std::int64_t inv_hess_blocks(std::int64_t n, double *P, const double *V1,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *V2) noexcept {
  constexpr int W = S::lanes;
  constexpr std::int64_t T = inv_hess_tile_edge;
  static_assert(T % W == 0, "tiles hold whole vector blocks");
  const std::int64_t blocked = n - n % W;
  // Column strip outer: the rows j0.. of V2 that every tile of the strip
  // reads stay in cache while the rows i0.. of V1 stream past.
  for (std::int64_t j0 = 0; j0 < blocked; j0 += T) {
    const std::int64_t j1 = j0 + T < blocked ? j0 + T : blocked;
    for (std::int64_t i0 = 0; i0 <= j0; i0 += T) {
      const std::int64_t i1 = i0 + T < blocked ? i0 + T : blocked;
      inv_hess_tile<S>(n, P, V1, modeList, eigenvalues, skip, V2, i0, i1, j0, j1);
    }
  }
  return blocked;
}

}  // namespace tolvanex::network::kernel
