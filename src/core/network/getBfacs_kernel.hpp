// The getBfacs kernel, written once over a vector type S (common/simd/baseline.hpp
// or common/simd/avx2.hpp) and compiled once per instruction set.
//
// Why the lanes keep every node's sum exact: node i's sum is one chain of
// additions, from 0, over j ascending (j != i) of first
// (C(j, j) - (2N - 2) * C(i, j)) and then C(j, k) for k ascending (k != j,
// k != i). The kernel runs G * W nodes at once, one node per lane, every lane
// walking the same (j, k) sequence and adding in it the same order. Where the
// literal loop skips a term for one node only (k == i, or the whole step
// j == i), that node's lane adds -0.0 instead: x + (-0.0) == x for every x,
// signed zeros, infinities and NaN included, so the lane's chain is
// unchanged. The term k == j, skipped by every node, is skipped outright.
// Lanes never combine: no sum is split or reassociated.
//
// Only templates on S are defined here: with S in an unnamed namespace every
// instantiation is local to its translation unit.
#pragma once

#include <cstdint>

namespace tolvanex::network::kernel {

// Number of vectors of running sums per group: enough independent chains to
// hide the latency of an addition.
inline constexpr int bfacs_vectors = 8;

// sum[g] += C(j, k) for k in [k0, k1), every lane alike.
template <class S>
void add_row_segment(typename S::V (&sum)[bfacs_vectors], const double *row, std::int64_t n,
                     std::int64_t k0, std::int64_t k1) noexcept {
  for (std::int64_t k = k0; k < k1; ++k) {
    const typename S::V v = S::broadcast(row[k * n]);
    for (int g = 0; g < bfacs_vectors; ++g) sum[g] = S::add(sum[g], v);
  }
}

// sum[g] += C(j, k) for k in [k0, k1), except that the lane of node k adds
// -0.0, and so does the lane `skipped` (of vector skipped_vector) throughout,
// when it is in use (skipped_vector >= 0). Nodes of the group are first ..
// first + G*W - 1.
template <class S>
void add_row_segment_masked(typename S::V (&sum)[bfacs_vectors], const double *row,
                            std::int64_t n, std::int64_t k0, std::int64_t k1,
                            std::int64_t first, int skipped_vector,
                            typename S::V skipped) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  const V minus_zero = S::broadcast(-0.0);
  for (std::int64_t k = k0; k < k1; ++k) {
    const V v = S::broadcast(row[k * n]);
    const std::int64_t offset = k - first;  // lane of node k, if in the group
    for (int g = 0; g < bfacs_vectors; ++g) {
      V term = v;
      if (offset >= g * W && offset < (g + 1) * W)
        term = S::select(S::lane_mask(static_cast<int>(offset - g * W)), minus_zero, term);
      if (g == skipped_vector) term = S::select(skipped, minus_zero, term);
      sum[g] = S::add(sum[g], term);
    }
  }
}

// Loads C(first + l, j) for the `count` nodes of the group; lanes past count
// read zeros instead of memory beyond the column.
template <class S>
typename S::V load_column_part(const double *column, std::int64_t offset, std::int64_t count) noexcept {
  constexpr int W = S::lanes;
  if (offset + W <= count) return S::load(column + offset);
  double part[W] = {};
  for (std::int64_t l = 0; l < W && offset + l < count; ++l) part[l] = column[offset + l];
  return S::load(part);
}

// Adds the sums of nodes first .. first+count-1 (count <= G*W) to bfactors.
template <class S>
void bfacs_group(std::int64_t n, const double *C, double *bfactors, std::int64_t first,
                 std::int64_t count) noexcept {
  using V = typename S::V;
  constexpr int W = S::lanes;
  constexpr int G = bfacs_vectors;
  const V factor = S::broadcast(static_cast<double>(2 * n - 2));
  const V minus_zero = S::broadcast(-0.0);
  const std::int64_t last = first + count;  // one past the group
  V sum[G];
  for (int g = 0; g < G; ++g) sum[g] = S::broadcast(0.0);

  for (std::int64_t j = 0; j < n; ++j) {
    const double *column = C + j * n + first;  // C(first + l, j)
    const double *row = C + j;                 // C(j, k) at row[k * n]
    const bool own = j >= first && j < last;   // j is a node of the group
    const int own_vector = own ? static_cast<int>((j - first) / W) : -1;
    const V own_lane = S::lane_mask(own ? static_cast<int>((j - first) % W) : 0);

    // (C(j, j) - (2N - 2) * C(i, j)): the product first, then the difference.
    const V diagonal = S::broadcast(C[j + j * n]);
    for (int g = 0; g < G; ++g) {
      V term = S::sub(diagonal, S::mul(factor, load_column_part<S>(column, g * W, count)));
      if (g == own_vector) term = S::select(own_lane, minus_zero, term);
      sum[g] = S::add(sum[g], term);
    }

    // C(j, k), k ascending, k != j; the group's own columns masked per lane.
    if (own) {
      add_row_segment_masked<S>(sum, row, n, 0, j, first, own_vector, own_lane);
      add_row_segment_masked<S>(sum, row, n, j + 1, n, first, own_vector, own_lane);
      continue;
    }
    // j outside the group: the row in ascending segments, j skipped, the
    // group's own columns [first, last) masked.
    if (j < first) {
      add_row_segment<S>(sum, row, n, 0, j);
      add_row_segment<S>(sum, row, n, j + 1, first);
      add_row_segment_masked<S>(sum, row, n, first, last, first, -1, own_lane);
      add_row_segment<S>(sum, row, n, last, n);
    } else {
      add_row_segment<S>(sum, row, n, 0, first);
      add_row_segment_masked<S>(sum, row, n, first, last, first, -1, own_lane);
      add_row_segment<S>(sum, row, n, last, j);
      add_row_segment<S>(sum, row, n, j + 1, n);
    }
  }

  double lanes[G * W];
  for (int g = 0; g < G; ++g) S::store(lanes + g * W, sum[g]);
  for (std::int64_t l = 0; l < count; ++l) bfactors[first + l] = bfactors[first + l] + lanes[l];
}

template <class S>
void bfacs_all(std::int64_t n, const double *C, double *bfactors) noexcept {
  constexpr std::int64_t group = bfacs_vectors * S::lanes;
  for (std::int64_t first = 0; first < n; first += group) {
    const std::int64_t count = n - first < group ? n - first : group;
    bfacs_group<S>(n, C, bfactors, first, count);
  }
}

}  // namespace tolvanex::network::kernel
