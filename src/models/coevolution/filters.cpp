// The sequence and column filters applied before scoring, and the low-Meff
// rule. Every comparison is of a share formed in double as the hosts have
// always formed it (a count divided by a length, never the fraction times
// the length: 0.57 * 100 is 56.99999999999999) or of integers.
#include <cmath>
#include <vector>

#include "coevolution/checks.hpp"
#include "common/context.hpp"

namespace tolvanex::models::coevolution {
namespace {

// Identity thresholds are compared as whole millionths, which keeps the test in more_identical in
// integers.
constexpr int64_t kMillion = 1000000;
constexpr int64_t kReportRows = 256;

// A null codes pointer is accepted for an alignment without rows or columns. The codes themselves
// are not examined.
void check_codes(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t residues) {
  require_at_least(nrow, 0, "nrow");
  require_at_least(ncol, 0, "ncol");
  require_at_least(residues, 0, "residues");
  checked_product(nrow, ncol, "codes");
  if (nrow > 0 && ncol > 0) require_pointer(codes, "codes");
}

// The threshold to the nearest millionth, as the sequence weights read it.
int64_t millionths(double threshold) {
  // Adding 0.5 before the floor rounds to the nearest: 0.57 gives 570000 even if the product lands
  // just below it.
  return static_cast<int64_t>(std::floor(threshold * static_cast<double>(kMillion) + 0.5));
}

// Row-major copy of the codes with every non-residue as -1 (left operand)
// or -2 (right operand), so that a gap never matches: one row's columns are
// contiguous for the pair comparisons.
struct RowCodes {
  // Two copies are needed because a gap is -1 on one side and -2 on the other, so a plain
  // comparison can't count gap against gap as a match.
  std::vector<int32_t> left, right;
  std::vector<uint8_t> residue;
};

RowCodes row_codes(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t residues) {
  RowCodes rows;
  const size_t count = static_cast<size_t>(nrow * ncol);
  rows.left.resize(count);
  rows.right.resize(count);
  rows.residue.resize(count);
  for (int64_t c = 0; c < ncol; ++c) {
    for (int64_t r = 0; r < nrow; ++r) {
      // The input is column-major (r + c * nrow) and the copies are row-major (r * ncol + c).
      const int32_t code = codes[r + c * nrow];
      const bool residue = code < residues;
      const size_t at = static_cast<size_t>(r * ncol + c);
      rows.residue[at] = residue ? 1 : 0;
      rows.left[at] = residue ? code : -1;
      rows.right[at] = residue ? code : -2;
    }
  }
  return rows;
}

// True when rows a and b agree in strictly more than limit millionths of the columns where both
// have a residue. With 9 matches in 10 shared columns and limit 900000, both sides are 9000000 and
// the answer is false. Rows that share no residue column are never too similar.
bool more_identical(const RowCodes &rows, int64_t ncol, int64_t a, int64_t b,
                    int64_t limit) {
  const int32_t *left = rows.left.data() + a * ncol;
  const int32_t *right = rows.right.data() + b * ncol;
  const uint8_t *ra = rows.residue.data() + a * ncol;
  const uint8_t *rb = rows.residue.data() + b * ncol;
  int64_t same = 0, both = 0;
  for (int64_t c = 0; c < ncol; ++c) {
    same += left[c] == right[c];
    both += ra[c] & rb[c];
  }
  return both > 0 && same * kMillion > limit * both;
}

}  // namespace
}  // namespace tolvanex::models::coevolution

using tolvanex::models::Error;
using tolvanex::models::Run;
using tolvanex::models::guarded;
namespace coev = tolvanex::models::coevolution;

// Keeps a row when its share of non-residue codes is at most max_fraction, the bound included.
// With no columns the share is 0 / 0, a NaN that fails the comparison, so keep is 0 for each row.
extern "C" int tvm_coev_gap_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                   int32_t residues, double max_fraction, uint8_t *keep,
                                   tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::check_codes(codes, nrow, ncol, residues);
    coev::require_fraction(max_fraction, "max_fraction");
    if (nrow > 0) coev::require_pointer(keep, "keep");
    std::vector<int64_t> excluded(static_cast<size_t>(nrow), 0);
    for (int64_t c = 0; c < ncol; ++c)
      for (int64_t r = 0; r < nrow; ++r) excluded[r] += codes[r + c * nrow] >= residues;
    for (int64_t r = 0; r < nrow; ++r)
      keep[r] = static_cast<double>(excluded[r]) / static_cast<double>(ncol) <= max_fraction;
  });
}

// The same test turned to columns: a column stays when its share of residues reaches min_fraction.
// With no rows the share is NaN and each column gets 0.
extern "C" int tvm_coev_occupancy_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                         int32_t residues, double min_fraction, uint8_t *keep,
                                         tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    coev::check_codes(codes, nrow, ncol, residues);
    coev::require_fraction(min_fraction, "min_fraction");
    if (ncol > 0) coev::require_pointer(keep, "keep");
    for (int64_t c = 0; c < ncol; ++c) {
      int64_t occupied = 0;
      for (int64_t r = 0; r < nrow; ++r) occupied += codes[r + c * nrow] < residues;
      keep[c] = static_cast<double>(occupied) / static_cast<double>(nrow) >= min_fraction;
    }
  });
}

// A greedy pass in row order: a row is kept unless it is too similar to a row already kept. The
// result therefore depends on the order of the rows, and the first row always stays.
extern "C" int tvm_coev_identity_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                        int32_t residues, double threshold, uint8_t *keep,
                                        tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    coev::check_codes(codes, nrow, ncol, residues);
    coev::require_fraction(threshold, "threshold");
    if (nrow > 0) coev::require_pointer(keep, "keep");
    // Nine bytes per cell cover the two int32 copies and the flag byte of RowCodes; eight per row
    // cover the list of kept indices.
    const int64_t bytes = nrow * ncol * 9 + nrow * 8;
    run.refuse_if_over_budget(bytes, "the identity filter");
    run.hold(bytes);
    const coev::RowCodes rows = coev::row_codes(codes, nrow, ncol, residues);
    const int64_t limit = coev::millionths(threshold);
    std::vector<int64_t> kept;
    for (int64_t r = 0; r < nrow; ++r) {
      if (r % coev::kReportRows == 0) run.progress("identity filter", double(r), double(nrow));
      bool free = true;
      // Dropped rows are not compared against. If row 1 falls to row 0, a row 2 that resembles
      // only row 1 is still kept.
      for (int64_t k : kept) {
        if (coev::more_identical(rows, ncol, r, k, limit)) {
          free = false;
          break;
        }
      }
      keep[r] = free ? 1 : 0;
      if (free) kept.push_back(r);
    }
    run.progress("identity filter", double(nrow), double(nrow));
    run.release(bytes);
  });
}

// The bound itself is not low, and neither is NaN, since the comparison is strict.
extern "C" int32_t tvm_coev_meff_is_low(double meff) noexcept {
  return meff < TVM_COEV_LOW_MEFF ? 1 : 0;
}
