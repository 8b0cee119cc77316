// The invHess kernel, written once over a vector type S (simd_baseline.hpp or
// simd_avx2.hpp) and compiled once per instruction set.
//
// Why the loop order keeps every element's sequence of operations: the
// literal loop gives element (i, j), i <= j, the terms
//   t(i, j, m) = (V1(i, k) * V2(j, k)) / lambda[m],  k = modeList[m] - 1,
// added one at a time in ascending m, and gives (j, i) the same terms. Here
// the upper triangle is cut into W x W micro-tiles (W = vector width). A
// tile's W*W elements and the W*W mirror elements of its lower twin are held
// in registers, loaded from P before the first term and stored after the
// last, and m runs innermost, ascending. So every element still starts from
// the caller's value and receives exactly its terms, each formed by one
// multiply then one divide and added in ascending m: the running sum simply
// lives in a register instead of memory. Lanes are distinct elements, never
// parts of one sum. Each term is computed once and serves both triangles
// (the lower tile takes the transposed term tile), as in the literal loop.
//
// Only templates on S are defined here: with S in an unnamed namespace every
// instantiation is local to its translation unit.
#pragma once

#include <cstdint>

namespace tolvanex::network::kernel {

// Off-diagonal micro-tile: rows ib .. ib+W-1, columns jb .. jb+W-1 (ib < jb),
// and its mirror rows jb.., columns ib...
template <class S>
void inv_hess_tile(std::int64_t n, double *P, const double *V1, const std::int32_t *modeList,
                   const double *eigenvalues, std::int64_t skip, const double *V2,
                   std::int64_t ib, std::int64_t jb) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  V upper[W];  // upper[b] lane a: P(ib + a, jb + b)
  V lower[W];  // lower[a] lane b: P(jb + b, ib + a)
  for (int b = 0; b < W; ++b) upper[b] = S::load(P + ib + (jb + b) * n);
  for (int a = 0; a < W; ++a) lower[a] = S::load(P + jb + (ib + a) * n);
  for (std::int64_t m = skip; m < n; ++m) {
    const std::int64_t k = static_cast<std::int64_t>(modeList[m]) - 1;
    const double *left = V1 + k * n;
    const double *right = V2 + k * n;
    const V lambda = S::broadcast(eigenvalues[m]);
    const V x = S::load(left + ib);  // V1(ib + a, k)
    V t[W];                          // t[b] lane a: t(ib + a, jb + b, m)
    for (int b = 0; b < W; ++b) t[b] = S::div(S::mul(x, S::broadcast(right[jb + b])), lambda);
    for (int b = 0; b < W; ++b) upper[b] = S::add(upper[b], t[b]);
    S::transpose(t);  // t[a] lane b: t(ib + a, jb + b, m)
    for (int a = 0; a < W; ++a) lower[a] = S::add(lower[a], t[a]);
  }
  for (int b = 0; b < W; ++b) S::store(P + ib + (jb + b) * n, upper[b]);
  for (int a = 0; a < W; ++a) S::store(P + jb + (ib + a) * n, lower[a]);
}

// Diagonal micro-tile: rows and columns jb .. jb+W-1. Element (jb+a, jb+b)
// takes t(jb + a, jb + b) when a <= b (the diagonal once) and the mirror term
// t(jb + b, jb + a) when a > b. The W*(W-1)/2 terms with a > b are computed
// and dropped; that is the only extra work and it touches nothing.
template <class S>
void inv_hess_diagonal_tile(std::int64_t n, double *P, const double *V1,
                            const std::int32_t *modeList, const double *eigenvalues,
                            std::int64_t skip, const double *V2, std::int64_t jb) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  V keep_upper[W];  // keep_upper[b]: lanes a <= b
  for (int b = 0; b < W; ++b) keep_upper[b] = S::lanes_up_to(b);
  V acc[W];  // acc[b] lane a: P(jb + a, jb + b)
  for (int b = 0; b < W; ++b) acc[b] = S::load(P + jb + (jb + b) * n);
  for (std::int64_t m = skip; m < n; ++m) {
    const std::int64_t k = static_cast<std::int64_t>(modeList[m]) - 1;
    const double *left = V1 + k * n;
    const double *right = V2 + k * n;
    const V lambda = S::broadcast(eigenvalues[m]);
    const V x = S::load(left + jb);
    V t[W];  // t[b] lane a: t(jb + a, jb + b, m)
    V mirror[W];
    for (int b = 0; b < W; ++b) {
      t[b] = S::div(S::mul(x, S::broadcast(right[jb + b])), lambda);
      mirror[b] = t[b];
    }
    S::transpose(mirror);  // mirror[b] lane a: t(jb + b, jb + a, m)
    for (int b = 0; b < W; ++b) acc[b] = S::add(acc[b], S::select(keep_upper[b], t[b], mirror[b]));
  }
  for (int b = 0; b < W; ++b) S::store(P + jb + (jb + b) * n, acc[b]);
}

template <class S>
std::int64_t inv_hess_blocks(std::int64_t n, double *P, const double *V1,
                             const std::int32_t *modeList, const double *eigenvalues,
                             std::int64_t skip, const double *V2) noexcept {
  constexpr int W = S::lanes;
  const std::int64_t blocked = n - n % W;
  // Column panel outer: the W rows jb.. of V2 that every tile of the panel
  // reads stay in cache while the rows ib.. of V1 stream past.
  for (std::int64_t jb = 0; jb < blocked; jb += W) {
    for (std::int64_t ib = 0; ib < jb; ib += W)
      inv_hess_tile<S>(n, P, V1, modeList, eigenvalues, skip, V2, ib, jb);
    inv_hess_diagonal_tile<S>(n, P, V1, modeList, eigenvalues, skip, V2, jb);
  }
  return blocked;
}

}  // namespace tolvanex::network::kernel
