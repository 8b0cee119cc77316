// The counting half of the coupling kernels, written once over a vector type
// S (lanes_baseline.hpp or lanes_avx2.hpp) and compiled once per instruction
// set. Counts are integers, so how they are gathered cannot change a result.
//
// Layout. The pairs of column i with the kLanes columns of one group
// (first, first + 1, ..) are counted and scored together, one pair per lane.
// Their count tables are interleaved: cell (a, b) of lane l is at
// (a * q + b) * kLanes + l, so the kLanes counts of one cell are adjacent and
// the joint walk, which visits the cells row by row (a outer, b inner), reads
// memory in order.
//
// Every function is a template on S: with S in an unnamed namespace every
// instantiation is local to its translation unit, so no AVX2 code can be
// linked into the baseline path.
#pragma once

#include <cstdint>
#include <cstring>

#include "coupling/frame.hpp"

namespace tolvanex::coupling::kernel {

inline constexpr int W = kLanes;
static_assert(W == 8, "a group row is one 64-bit word and a table cell eight int32 lanes");

// The pairs (i, first + l) for the lanes l of one group of W columns. Lanes
// before column i or past the last column hold real columns (j[l] is
// clamped to the last column) and are not stored; in a half of the group
// with no stored lane they are not even counted (live_lo, live_hi).
struct Block {
  std::int32_t i = 0;
  std::int32_t first = 0;  // first column of the group, a multiple of W
  std::int32_t j[W] = {};  // lane columns, clamped to the last column
  bool stored[W] = {};     // lanes that hold a pair (i, j) with i <= j < ncol
  // Lanes [live_lo, live_hi), whole halves, hold every stored lane; only
  // they are counted and walked. The other (dead) lanes' tables stay all
  // zero, derived row included, and their count of shared ordinary rows is
  // set to N (an empty table beside a real column j's counts could give a
  // negative one), so that every look-up of any lane indexes 0..N.
  int live_lo = 0, live_hi = W;
};

template <class S>
bool is_live(const Block &blk, int l) noexcept {
  return l >= blk.live_lo && l < blk.live_hi;
}

// Calls f.template operator()<Lo, Hi>() with the block's live lanes as
// constants, so that each loop over lanes is unrolled for its width.
template <class S, class F>
void with_live_lanes(const Block &blk, F &&f) {
  if (blk.live_lo == 0 && blk.live_hi == W)
    f.template operator()<0, W>();
  else if (blk.live_lo == 0)
    f.template operator()<0, W / 2>();
  else
    f.template operator()<W / 2, W>();
}

template <class S>
const std::int32_t *cell(const Problem &p, std::int64_t a, std::int64_t b) noexcept {
  return p.tables + (a * p.q + b) * W;
}

// Counting. Lane l of the block counts T(a, b) for the pair (i, j[l]): row
// a is the code in column i, column b the code in column j[l]. Integer
// counts are exact in any order, so the loops are free to read rows in any
// order and to split the counts over several tables.
//
// Byte codes (q <= 256) are stored in groups of W columns, row by row: the
// W codes of one row of a group are 8 adjacent bytes, read with one load.

// Row r of the block's group of columns is the 8 bytes at group + r * W;
// the code of column i in row r is column_i[r * W].
struct ByteColumns {
  const std::uint8_t *group;
  const std::uint8_t *column_i;
};

template <class S>
ByteColumns byte_columns(const Problem &p, const Block &blk) noexcept {
  const std::int64_t n = p.nrow;
  return {p.codes8 + static_cast<std::int64_t>(blk.first) * n,
          p.codes8 + static_cast<std::int64_t>(blk.i / W * W) * n + blk.i % W};
}

template <class S>
std::uint64_t group_row(const ByteColumns &c, std::int64_t r) noexcept {
  std::uint64_t v;
  std::memcpy(&v, c.group + r * W, sizeof v);
  return v;
}

// Adds one row to the lane tables: x is the table row of the row's code in
// column i, v the row's W codes of the group. With Scaled codes each byte is
// already the cell offset code * W + lane (see Problem::scaled_codes).
// Always inlined: called once per row, and a call would cost as much as
// the eight increments.
template <class S, bool Scaled, int Lo, int Hi>
[[gnu::always_inline]] inline void count_row(std::int32_t *__restrict x, std::uint64_t v) noexcept {
  static_assert((Lo == 0 || Lo == 4) && (Hi == 4 || Hi == 8) && Lo < Hi, "whole halves");
  const auto lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
  if constexpr (Scaled) {
    if constexpr (Lo == 0) {
      ++x[lo & 0xff];
      ++x[(lo >> 8) & 0xff];
      ++x[(lo >> 16) & 0xff];
      ++x[lo >> 24];
    }
    if constexpr (Hi == 8) {
      ++x[hi & 0xff];
      ++x[(hi >> 8) & 0xff];
      ++x[(hi >> 16) & 0xff];
      ++x[hi >> 24];
    }
  } else {
    if constexpr (Lo == 0) {
      ++x[(lo & 0xff) * W + 0];
      ++x[((lo >> 8) & 0xff) * W + 1];
      ++x[((lo >> 16) & 0xff) * W + 2];
      ++x[(lo >> 24) * W + 3];
    }
    if constexpr (Hi == 8) {
      ++x[(hi & 0xff) * W + 4];
      ++x[((hi >> 8) & 0xff) * W + 5];
      ++x[((hi >> 16) & 0xff) * W + 6];
      ++x[(hi >> 24) * W + 7];
    }
  }
}

// The code of column i in a byte of the group layout.
template <class S, bool Scaled>
std::int64_t code_of(std::uint8_t byte) noexcept {
  return Scaled ? byte / W : byte;
}

// Every row, consecutive rows alternating between two copies of the tables
// (summed at the end), so that a cell hit row after row does not chain each
// increment through the previous store.
template <class S, bool Scaled, int Lo, int Hi>
void count_bytes(const Problem &p, const Block &blk) noexcept {
  static_assert(kCountCopies == 2, "the counting loop is written for two copies");
  const std::int64_t q = p.q, n = p.nrow;
  const std::int64_t size = q * q * W, row_stride = q * W;
  std::int32_t *__restrict even = p.tables;
  std::int32_t *__restrict odd = p.tables + size;
  const ByteColumns c = byte_columns<S>(p, blk);
  const std::uint8_t *__restrict ci = c.column_i;
  const auto code = [ci](std::int64_t r) { return code_of<S, Scaled>(ci[r * W]); };
  std::int64_t r = 0;
  for (; r + 4 <= n; r += 4) {
    const std::uint64_t v0 = group_row<S>(c, r), v1 = group_row<S>(c, r + 1);
    const std::uint64_t v2 = group_row<S>(c, r + 2), v3 = group_row<S>(c, r + 3);
    const std::int64_t a0 = code(r), a1 = code(r + 1), a2 = code(r + 2), a3 = code(r + 3);
    count_row<S, Scaled, Lo, Hi>(even + a0 * row_stride, v0);
    count_row<S, Scaled, Lo, Hi>(odd + a1 * row_stride, v1);
    count_row<S, Scaled, Lo, Hi>(even + a2 * row_stride, v2);
    count_row<S, Scaled, Lo, Hi>(odd + a3 * row_stride, v3);
  }
  for (; r + 1 < n; r += 2) {
    count_row<S, Scaled, Lo, Hi>(even + code(r) * row_stride, group_row<S>(c, r));
    count_row<S, Scaled, Lo, Hi>(odd + code(r + 1) * row_stride, group_row<S>(c, r + 1));
  }
  if (r < n) count_row<S, Scaled, Lo, Hi>(even + code(r) * row_stride, group_row<S>(c, r));
  // The second copy is cleared as it is added, ready for the next block.
  for (std::int64_t k = 0; k < size; ++k) {
    even[k] += odd[k];
    odd[k] = 0;
  }
}

// K codes b .. b + K - 1 of the derived row: every code's W lanes summed
// down the rows in registers.
template <class S, int K>
void derive_codes(const Problem &p, const Block &blk, std::int64_t b, const typename S::Cells &live) noexcept {
  using C = typename S::Cells;
  const std::int64_t q = p.q, row_stride = q * W;
  const std::int32_t *ci_counts = p.counts + static_cast<std::int64_t>(blk.i) * q;
  const std::int32_t *column_counts = p.lane_counts + static_cast<std::int64_t>(blk.first) * q;
  std::int32_t *derived = p.tables + static_cast<std::int64_t>(p.mode[blk.i]) * row_stride;
  C sum[K];
  for (int k = 0; k < K; ++k) sum[k] = S::cells_zero();
  for (std::int64_t a = 0; a < q; ++a) {
    if (ci_counts[a] == 0) continue;
    const std::int32_t *row = p.tables + a * row_stride + b * W;
    for (int k = 0; k < K; ++k) sum[k] = S::cells_add(sum[k], S::cells_load(row + k * W));
  }
  for (int k = 0; k < K; ++k)
    S::cells_store(derived + (b + k) * W,
                   S::cells_and(S::cells_sub(S::cells_load(column_counts + (b + k) * W), sum[k]), live));
}

// Row a* of every lane's table, a* the most frequent code of column i, from
// column j's code counts: T(a*, b) = C(b, j) - sum of T(a, b) over a != a*.
// Rows of codes absent from column i are empty and are left out; row a* is
// still zero when its codes are summed, so it may join the sums. Dead
// lanes stay zero.
template <class S>
void derive_top_row(const Problem &p, const Block &blk) noexcept {
  constexpr int kCodes = 4;
  const typename S::Cells live = S::cells_live(blk.live_lo, blk.live_hi);
  std::int64_t b = 0;
  for (; b + kCodes <= p.q; b += kCodes) derive_codes<S, kCodes>(p, blk, b, live);
  for (; b < p.q; ++b) derive_codes<S, 1>(p, blk, b, live);
}

// Only the rows whose code in column i is not its most frequent code a*;
// row a* of the tables is derived afterwards. In a conserved column most
// rows are never read.
template <class S, bool Scaled, int Lo, int Hi>
void count_bytes_light(const Problem &p, const Block &blk) noexcept {
  const std::uint64_t *__restrict rows = p.light_rows;  // column i's, listed before its blocks
  const std::int64_t nlight = p.light_count[blk.i];
  std::int32_t *__restrict t = p.tables;
  const std::uint8_t *group = byte_columns<S>(p, blk).group;
  // An entry holds the row's byte offset in a group (high half) and the
  // offset of its table row (low half), so a row costs two loads and no
  // index arithmetic.
  const auto row_word = [group](std::uint64_t e) {
    std::uint64_t v;
    std::memcpy(&v, group + (e >> 32), sizeof v);
    return v;
  };
  const auto table_row = [t](std::uint64_t e) { return t + static_cast<std::uint32_t>(e); };
  // Four rows at a time, their loads ahead of their increments, so that the
  // processor has independent work while the first increments wait.
  std::int64_t k = 0;
  for (; k + 4 <= nlight; k += 4) {
    const std::uint64_t e0 = rows[k], e1 = rows[k + 1], e2 = rows[k + 2], e3 = rows[k + 3];
    const std::uint64_t v0 = row_word(e0), v1 = row_word(e1), v2 = row_word(e2), v3 = row_word(e3);
    count_row<S, Scaled, Lo, Hi>(table_row(e0), v0);
    count_row<S, Scaled, Lo, Hi>(table_row(e1), v1);
    count_row<S, Scaled, Lo, Hi>(table_row(e2), v2);
    count_row<S, Scaled, Lo, Hi>(table_row(e3), v3);
  }
  for (; k < nlight; ++k) count_row<S, Scaled, Lo, Hi>(table_row(rows[k]), row_word(rows[k]));
  derive_top_row<S>(p, blk);
}

// Codes beyond a byte: the caller's int32 matrix, column by column.
template <class S>
void count_words(const Problem &p, const Block &blk) noexcept {
  const std::int64_t n = p.nrow, row_stride = static_cast<std::int64_t>(p.q) * W;
  const std::int32_t *__restrict ci = p.symbols + static_cast<std::int64_t>(blk.i) * n;
  const std::int32_t *cj[W];
  for (int l = 0; l < W; ++l) cj[l] = p.symbols + static_cast<std::int64_t>(blk.j[l]) * n;
  std::int32_t *__restrict t = p.tables;
  for (std::int64_t r = 0; r < n; ++r) {
    std::int32_t *__restrict x = t + static_cast<std::int64_t>(ci[r]) * row_stride;
    std::int64_t b[W];
    for (int l = 0; l < W; ++l) b[l] = cj[l][r];
    for (int l = 0; l < W; ++l) ++x[b[l] * W + l];
  }
}

// Leaves the block's counts in the first copy of the tables; the second
// copy, if used, is clear again.
template <class S>
void count_block(const Problem &p, const Block &blk) noexcept {
  if (p.codes8 == nullptr) {
    count_words<S>(p, blk);
    return;
  }
  const bool light = uses_light_rows(p, blk.i);
  with_live_lanes<S>(blk, [&]<int Lo, int Hi>() {
    if (light) {
      if (p.scaled_codes)
        count_bytes_light<S, true, Lo, Hi>(p, blk);
      else
        count_bytes_light<S, false, Lo, Hi>(p, blk);
    } else {
      if (p.scaled_codes)
        count_bytes<S, true, Lo, Hi>(p, blk);
      else
        count_bytes<S, false, Lo, Hi>(p, blk);
    }
  });
}

// Column c's rows that do not hold its most frequent code, rows ascending,
// into p.light_rows as entries (r * W) << 32 | code * q * W: the row's byte
// offset in a group and the offset of its code's row in the lane tables. May
// write kLightSlack entries past them.
template <class S>
void list_light_rows(const Problem &p, std::int32_t c) noexcept {
  const std::int32_t *column = p.symbols + static_cast<std::int64_t>(c) * p.nrow;
  std::uint64_t *out = p.light_rows;
  const std::int32_t m = p.mode[c];
  const std::uint32_t row_stride = static_cast<std::uint32_t>(p.q) * W;
  std::int64_t r = 0;
  for (; r + 4 <= p.nrow; r += 4) out += S::light_entries4(column + r, m, row_stride, r, out);
  // Branch-free: every row is written, only the light ones advance.
  for (; r < p.nrow; ++r) {
    *out = static_cast<std::uint64_t>(r * W) << 32 | static_cast<std::uint32_t>(column[r]) * row_stride;
    out += column[r] != m;
  }
}

// The codes as bytes in groups of W columns (see Problem::codes8),
// lane-scaled when `scaled`; the last group padded with copies of the last
// column.
template <class S>
void group_byte_codes(const std::int32_t *symbols, std::int64_t nrow, std::int32_t ncol, bool scaled,
                      std::uint8_t *out) noexcept {
  const std::int64_t padded = padded_columns(ncol);
  const std::int32_t scale = scaled ? W : 1;
  for (std::int64_t first = 0; first < padded; first += W) {
    const std::int32_t *column[W];
    for (int l = 0; l < W; ++l) {
      const std::int64_t c = first + l < ncol ? first + l : ncol - 1;
      column[l] = symbols + c * nrow;
    }
    std::uint8_t *group = out + first * nrow;
    std::int64_t r = 0;
    for (; r + 8 <= nrow; r += 8) S::group_rows8(column, scaled, r, group + r * W);
    for (; r < nrow; ++r)
      for (int l = 0; l < W; ++l)
        group[r * W + l] = static_cast<std::uint8_t>(column[l][r] * scale + (scaled ? l : 0));
  }
}

}  // namespace tolvanex::coupling::kernel
