// The contactDist kernel, written once over a vector type S (common/simd/baseline.hpp
// or common/simd/avx2.hpp) and compiled once per instruction set.
//
// Every unordered pair p < q is computed once, in the stated operations
// (dx = x[p] - x[q], ...; s = (dx*dx + dy*dy) + dz*dz; contact when
// s <= cut-off), and mirrored. The pair loop is tiled: a tile of rows p0..p1
// and columns q0..q1 (p < q) is first written down its columns (upper
// triangle, contiguous in p), then copied across into the mirror tile (lower
// triangle, contiguous in q) while both are still in cache, W x W elements
// at a time through a register transpose. Each element is written once, so
// the order of the writes cannot change a value; the mirror copies the
// stored bits, and its contact test repeats the same comparison on the same
// s. The diagonal and the map entries of pairs out of contact are never
// touched.
//
// Only templates on S are defined here: with S in an unnamed namespace every
// instantiation is local to its translation unit.
#pragma once

#include <cstdint>

namespace tolvanex::network::kernel {

// Tile edge, a multiple of every vector width. The mirror writes of a tile
// land in runs of 128 rows (1 KB of a column) scattered over many columns;
// longer runs keep the memory system streaming, and at 128 the tiles of one
// matrix and its mirror (256 KB) still come back from the second-level
// cache when mirrored. Measured best of 16 to 128.
inline constexpr std::int64_t contact_tile = 128;

struct DistanceOutputs {
  std::int32_t *map;
  double *dx, *dy, *dz, *s;
};

struct Coordinates {
  const double *x, *y, *z;
};

// Upper part of the tile: column q, rows p0 .. min(p1, q) - 1.
template <class S>
void contact_upper(const DistanceOutputs &out, const Coordinates &in, double cutoff,
                   std::int64_t n, std::int64_t p0, std::int64_t p1, std::int64_t q0,
                   std::int64_t q1) noexcept {
  for (std::int64_t q = q0; q < q1; ++q) {
    const std::int64_t end = q < p1 ? q : p1;
    const std::int64_t column = q * n;
    const double xq = in.x[q], yq = in.y[q], zq = in.z[q];
    for (std::int64_t p = p0; p < end; ++p) {
      const double dx = in.x[p] - xq;
      const double dy = in.y[p] - yq;
      const double dz = in.z[p] - zq;
      out.dx[p + column] = dx;
      out.dy[p + column] = dy;
      out.dz[p + column] = dz;
      out.s[p + column] = (dx * dx + dy * dy) + dz * dz;
    }
    for (std::int64_t p = p0; p < end; ++p)
      if (out.s[p + column] <= cutoff) out.map[p + column] = 1;
  }
}

// Mirror of one matrix over the tile: (q, p) takes the bits of (p, q) for
// p in p0..p1-1, q in max(q0, p+1)..q1-1. Whole W x W blocks strictly above
// the diagonal go through registers; the rest element by element.
template <class S>
void mirror_matrix(double *m, std::int64_t n, std::int64_t p0, std::int64_t p1,
                   std::int64_t q0, std::int64_t q1) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  for (std::int64_t pa = p0; pa < p1; pa += W) {
    for (std::int64_t qa = q0; qa < q1; qa += W) {
      const bool whole = pa + W <= p1 && qa + W <= q1 && pa + W <= qa;
      if (whole) {
        V block[W];  // block[b] lane a: (pa + a, qa + b)
        for (int b = 0; b < W; ++b) block[b] = S::load(m + pa + (qa + b) * n);
        S::transpose(block);  // block[a] lane b: (pa + a, qa + b)
        for (int a = 0; a < W; ++a) S::store(m + qa + (pa + a) * n, block[a]);
        continue;
      }
      const std::int64_t p_end = pa + W < p1 ? pa + W : p1;
      const std::int64_t q_end = qa + W < q1 ? qa + W : q1;
      for (std::int64_t p = pa; p < p_end; ++p)
        for (std::int64_t q = qa > p + 1 ? qa : p + 1; q < q_end; ++q) m[q + p * n] = m[p + q * n];
    }
  }
}

template <class S>
void contact_mirror(const DistanceOutputs &out, double cutoff, std::int64_t n, std::int64_t p0,
                    std::int64_t p1, std::int64_t q0, std::int64_t q1) noexcept {
  mirror_matrix<S>(out.dx, n, p0, p1, q0, q1);
  mirror_matrix<S>(out.dy, n, p0, p1, q0, q1);
  mirror_matrix<S>(out.dz, n, p0, p1, q0, q1);
  mirror_matrix<S>(out.s, n, p0, p1, q0, q1);
  for (std::int64_t p = p0; p < p1; ++p) {
    const std::int64_t column = p * n;
    for (std::int64_t q = q0 > p + 1 ? q0 : p + 1; q < q1; ++q)
      if (out.s[q + column] <= cutoff) out.map[q + column] = 1;
  }
}

template <class S>
void contact_distances(const DistanceOutputs &out, const Coordinates &in, double cutoff,
                       std::int64_t n) noexcept {
  constexpr std::int64_t T = contact_tile;
  static_assert(T % S::lanes == 0, "tiles hold whole vector blocks");
  for (std::int64_t q0 = 0; q0 < n; q0 += T) {
    const std::int64_t q1 = q0 + T < n ? q0 + T : n;
    for (std::int64_t p0 = 0; p0 <= q0; p0 += T) {
      const std::int64_t p1 = p0 + T < n ? p0 + T : n;
      contact_upper<S>(out, in, cutoff, n, p0, p1, q0, q1);
      contact_mirror<S>(out, cutoff, n, p0, p1, q0, q1);
    }
  }
}

}  // namespace tolvanex::network::kernel
