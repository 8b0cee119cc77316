// The column-pair frame shared by the four coupling routines.
//
// Every routine reads the same arguments, validates them in one pass that
// also counts each column's codes, builds the log2 table once and visits the
// pairs (i, j), i <= j. What differs is the score computed from a pair's
// count table; the kernels (count_kernel.hpp, score_kernel.hpp) take the score as a template
// parameter, so the frame is written once.
//
// Exactness. Counts are integers, so how they are gathered (several pairs at
// once, per-column totals) cannot change a result. Every double is formed
// from the same operands in the same order as the frame states: the joint
// sum walks the table row by row, each pair's sums stay in their own lane,
// and the only work skipped is the addition of a zero term to a sum that
// can never be -0.0 (it starts at +0.0 and no non-zero count gives -0.0),
// which leaves the sum unchanged.
#pragma once

#include <cstdint>

#include "common/bad_input.hpp"
#include "common/cpu.hpp"
#include "common/scratch.hpp"

namespace tolvanex::coupling {

enum class Method { ormi, sumi, esmi, demi };

// Column i is paired with a group of kLanes columns at a time, one pair per lane.
inline constexpr int kLanes = 8;
// Copies of the count tables that consecutive rows alternate between.
inline constexpr int kCountCopies = 2;

// The validated arguments of one call and the per-call tables, all owned by
// the entry point for the duration of the call.
struct Problem {
  const std::int32_t *symbols = nullptr;
  // The symbols as bytes when q <= 256, in groups of kLanes columns stored
  // row by row: code of (r, c) at (c / kLanes * kLanes) * N + r * kLanes + c % kLanes.
  // The last group is padded with copies of the last column.
  const std::uint8_t *codes8 = nullptr;
  // When q <= 32 each byte holds code * kLanes + c % kLanes, the offset of
  // its count within a row of the interleaved lane tables, so that counting
  // needs no index arithmetic.
  bool scaled_codes = false;
  double *scores = nullptr;
  std::int64_t nrow = 0;   // N
  std::int32_t ncol = 0;
  std::int32_t q = 0;      // alphabet size
  std::int32_t g = 0;      // excluded codes (0 for ORMI)
  bool log = false;        // *logflag == 1

  const double *log2 = nullptr;          // L[0..N]
  const double *entropy_n = nullptr;     // H[n] = n * (L[n] - L[N]), n = 0..N
  const std::int32_t *counts = nullptr;  // C(a, c) at a + c*q
  // The same counts interleaved by group of kLanes columns, as the lanes of a
  // block read them: C(b, first + l) at first * q + b * kLanes + l, columns
  // past the last one counted as the last one.
  const std::int32_t *lane_counts = nullptr;
  const std::int32_t *excluded = nullptr;  // rows of column c holding an excluded code
  const double *column_sum = nullptr;    // per-column entropy sums (ORMI, DEMI, SUMI g = 0)
  // Each column's most frequent code and the number of rows that do not
  // hold it (its light rows).
  const std::int32_t *mode = nullptr;
  const std::int64_t *light_count = nullptr;
  // Room for one column's light rows, N + kLightSlack entries, which the
  // kernels list there before that column's blocks; null when the codes are
  // not bytes or N * kLanes >= 2^32.
  std::uint64_t *light_rows = nullptr;
  std::int32_t *tables = nullptr;        // kCountCopies x kLanes interleaved q x q tables,
                                         // then 2 x q x kLanes row/column sums
  double *lane_log2 = nullptr;           // q x kLanes per-lane lookups
};

// Every column's pairs are counted from its light rows (N > 0), however
// little its most frequent code covers: a light row's list entry carries
// its offsets, so it costs less than a row of the plain pass, which forms
// them (uniform columns, with 1/21 of the rows skipped, count 7% faster),
// and the derived row and the single table copy cost less than the plain
// pass's second copy.
// Internal linkage: each instruction set's kernels get their own copy.
static inline bool uses_light_rows(const Problem &p, std::int64_t c) noexcept {
  return p.light_rows != nullptr && p.light_count[c] < p.nrow;
}

// Columns rounded up to whole groups of kLanes.
static inline std::int64_t padded_columns(std::int32_t ncol) noexcept {
  return (static_cast<std::int64_t>(ncol) + kLanes - 1) / kLanes * kLanes;
}

// Entries past a column's light rows that the kernels may write when they
// list them eight rows at a time.
inline constexpr std::int64_t kLightSlack = kLanes;

// The kernels of one instruction set (kernels_<isa>.cpp): the per-call layout of
// the validated codes, and the pairs.
//  group_byte_codes: the codes as bytes in groups of kLanes columns (see
//   Problem::codes8), lane-scaled when `scaled`.
namespace baseline {
void group_byte_codes(const std::int32_t *symbols, std::int64_t nrow, std::int32_t ncol, bool scaled,
                      std::uint8_t *out) noexcept;
void score_pairs(Method method, const Problem &p) noexcept;
}  // namespace baseline
namespace avx2 {
void group_byte_codes(const std::int32_t *symbols, std::int64_t nrow, std::int32_t ncol, bool scaled,
                      std::uint8_t *out) noexcept;
void score_pairs(Method method, const Problem &p) noexcept;
}  // namespace avx2

// The exported entry: validation, scratch, dispatch. `nexcluded` is null for
// ORMI, which has no excluded codes.
void run(Method method, const std::int32_t *symbols, const std::int32_t *ncol,
         const std::int32_t *nrow, double *scores, const std::int32_t *nexcluded,
         const std::int32_t *nsymbols, const std::int32_t *logflag) noexcept;

}  // namespace tolvanex::coupling
