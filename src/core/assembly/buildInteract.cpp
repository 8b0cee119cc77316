// buildInteract: assembles whole columns of the interaction matrix, block by
// block, by copying entries of the within-block and between-block tables.
//
// Nothing is computed on the values: each entry is a plain copy, so the
// bits of the tables come through unchanged on any path. A block's column is
// written in three runs (rows above the block, the block's own rows, rows
// below it) instead of testing every row, which lets the compiler turn each
// run into a simple gather-and-store loop.
#include "tolvanex.h"

#include "common/bad_input.hpp"

#include <cstdint>

namespace tolvanex::assembly {
namespace {

// What the block list does, found in one pass over the lengths with 64-bit
// starts (sums of 32-bit lengths cannot overflow there).
struct BlockLayout {
  bool writes = false;     // some block has start < end
  bool in_bounds = true;   // every writing block lies within positions 0..N
};

BlockLayout scan_blocks(const std::int32_t *lengths, std::int32_t count,
                        std::int64_t N) noexcept {
  BlockLayout layout;
  std::int64_t start = 0;
  for (std::int32_t t = 0; t < count; ++t) {
    const std::int64_t end = start + lengths[t];
    if (start < end) {
      layout.writes = true;
      layout.in_bounds &= (start >= 0) & (end <= N);
    }
    start = end;
  }
  return layout;
}

// Every writing block reads the table index of all N rows.
bool table_indices_in_range(const std::int32_t *ti, std::int64_t N, std::int32_t R) noexcept {
  bool ok = true;
  for (std::int64_t r = 0; r < N; ++r) ok &= (ti[r] >= 0) & (ti[r] < R);
  return ok;
}

// out[r] = column[ti[r]] for r in [lo, hi).
void copy_run(double *out, const double *column, const std::int32_t *ti, std::int64_t lo,
              std::int64_t hi) noexcept {
  for (std::int64_t r = lo; r < hi; ++r) out[r] = column[ti[r]];
}

// Column c of a block covering [start, end): rows in the block from the
// within-block table, every other row from the between-block table, both at
// table column ti[c].
void write_block_column(double *out, const std::int32_t *ti, const double *W, const double *X,
                        std::int64_t R, std::int64_t N, std::int64_t start, std::int64_t end,
                        std::int64_t c) noexcept {
  const std::int64_t table_column = static_cast<std::int64_t>(ti[c]) * R;
  double *column = out + c * N;
  copy_run(column, X + table_column, ti, 0, start);
  copy_run(column, W + table_column, ti, start, end);
  copy_run(column, X + table_column, ti, end, N);
}

}  // namespace
}  // namespace tolvanex::assembly

extern "C" TOLVANEX_API void buildInteract(const int32_t *tableIndex, const int32_t *order,
                                           const double *withinTable,
                                           const double *betweenTable,
                                           const int32_t *tableRows,
                                           const int32_t *blockLengths,
                                           const int32_t *blockCount,
                                           double *interactMatrix) noexcept {
  using namespace tolvanex::assembly;
  const std::int32_t count = *blockCount;
  if (count <= 0) return;  // nothing else is read, nothing written
  const std::int64_t N = *order;
  const BlockLayout layout = scan_blocks(blockLengths, count, N);
  if (!layout.writes) return;  // every block empty: nothing is written
  // A writing block lies inside 0..N only if N >= 1, so on bad input below
  // there is either a matrix to fill or (N < 1) none at all.
  const std::int32_t R = *tableRows;
  if (!layout.in_bounds || !table_indices_in_range(tableIndex, N, R)) {
    if (N >= 1) tolvanex::fill_nan(interactMatrix, N * N);
    return;
  }

  std::int64_t start = 0;
  for (std::int32_t t = 0; t < count; ++t) {
    const std::int64_t end = start + blockLengths[t];
    for (std::int64_t c = start; c < end; ++c)
      write_block_column(interactMatrix, tableIndex, withinTable, betweenTable, R, N, start, end,
                         c);
    start = end;  // also after an empty or negative length
  }
}
