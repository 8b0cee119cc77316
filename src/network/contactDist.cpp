// contactDist: coordinate differences, squared distances and the contact map
// of N nodes.
//
// Every unordered pair p < q is computed once, in the stated operations
// (dx = x[p] - x[q], ...; s = (dx*dx + dy*dy) + dz*dz; contact when
// s <= cut-off), and mirrored. The pair loop is tiled: a tile of columns
// q0..q1 and rows p0..p1 (p < q) is first written down its columns (upper
// triangle, contiguous in p), then copied across into the mirror tile (lower
// triangle, contiguous in q) while both tiles are still in cache. Each
// element is written once, so the order of the writes cannot change a value;
// the mirror copies the stored bits, and its contact test repeats the same
// comparison on the same s. The diagonal and the map entries of pairs out of
// contact are never touched.
#include "tolvanex.h"

#include <cstdint>

namespace tolvanex::network {
namespace {

// Tile edge: four double tiles and one int tile of both triangles stay
// within the per-core cache.
constexpr std::int64_t tile = 64;

struct Outputs {
  std::int32_t *map;
  double *dx, *dy, *dz, *s;
};

struct Coordinates {
  const double *x, *y, *z;
};

// Upper triangle of the tile: column q, rows p0 .. min(p1, q) - 1.
void upper_tile(const Outputs &out, const Coordinates &in, double cutoff, std::int64_t n,
                std::int64_t p0, std::int64_t p1, std::int64_t q0, std::int64_t q1) noexcept {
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

// Mirror of the tile: column p, rows max(q0, p + 1) .. q1 - 1, copied from
// (p, q).
void mirror_tile(const Outputs &out, double cutoff, std::int64_t n, std::int64_t p0,
                 std::int64_t p1, std::int64_t q0, std::int64_t q1) noexcept {
  for (std::int64_t p = p0; p < p1; ++p) {
    const std::int64_t column = p * n;
    const std::int64_t begin = q0 > p + 1 ? q0 : p + 1;
    for (std::int64_t q = begin; q < q1; ++q) {
      const std::int64_t from = p + q * n;
      out.dx[q + column] = out.dx[from];
      out.dy[q + column] = out.dy[from];
      out.dz[q + column] = out.dz[from];
      out.s[q + column] = out.s[from];
    }
    for (std::int64_t q = begin; q < q1; ++q)
      if (out.s[q + column] <= cutoff) out.map[q + column] = 1;
  }
}

}  // namespace
}  // namespace tolvanex::network

extern "C" void contactDist(std::int32_t *contactMap, double *diffX, double *diffY,
                            double *diffZ, double *sqDist, const std::int32_t *nodeCount,
                            const double *sqCutoff, const double *xCoords,
                            const double *yCoords, const double *zCoords) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *nodeCount;
  if (n <= 1) return;
  const double cutoff = *sqCutoff;
  const Outputs out{contactMap, diffX, diffY, diffZ, sqDist};
  const Coordinates in{xCoords, yCoords, zCoords};
  for (std::int64_t q0 = 0; q0 < n; q0 += tile) {
    const std::int64_t q1 = q0 + tile < n ? q0 + tile : n;
    for (std::int64_t p0 = 0; p0 <= q0; p0 += tile) {
      const std::int64_t p1 = p0 + tile < n ? p0 + tile : n;
      upper_tile(out, in, cutoff, n, p0, p1, q0, q1);
      mirror_tile(out, cutoff, n, p0, p1, q0, q1);
    }
  }
}
