// Entry of the four coupling routines: arguments, the one validation pass,
// scratch for the call, per-column tables, then the kernels.
#include "coupling/frame.hpp"

#include <cmath>
#include <cstring>

namespace tolvanex::coupling {
namespace {

// ln 2 as the double nearest to it; L[k] is a division by this constant.
constexpr double kLn2 = 0.6931471805599453;

// The table walk's entropy term h(n, R) = n * (L[n] - L[R]): the difference
// first, then its product with n.
inline double entropy_term(const double *L, std::int64_t n, std::int64_t r) noexcept {
  return static_cast<double>(n) * (L[n] - L[r]);
}

// The code counts of one column. Small alphabets count into four tables,
// one per row modulo 4, summed at the end: a conserved column repeats its
// code row after row, and one table would chain each increment through the
// previous store.
void count_column(const std::int32_t *column, std::int64_t nrow, std::int32_t q,
                  std::int32_t *cc) noexcept {
  std::memset(cc, 0, sizeof(std::int32_t) * static_cast<std::size_t>(q));
  constexpr std::int32_t kSmall = 64;
  if (q > kSmall) {
    for (std::int64_t r = 0; r < nrow; ++r) ++cc[column[r]];
    return;
  }
  std::int32_t part[4][kSmall] = {};
  std::int64_t r = 0;
  for (; r + 4 <= nrow; r += 4) {
    ++part[0][column[r]];
    ++part[1][column[r + 1]];
    ++part[2][column[r + 2]];
    ++part[3][column[r + 3]];
  }
  for (; r < nrow; ++r) ++part[0][column[r]];
  for (std::int32_t a = 0; a < q; ++a) cc[a] = (part[0][a] + part[1][a]) + (part[2][a] + part[3][a]);
}

// True when every code of the matrix lies in [0, q). Counts each column's
// codes on the way (the counts are used only when the whole pass succeeds).
bool count_codes(const std::int32_t *symbols, std::int64_t nrow, std::int32_t ncol,
                 std::int32_t q, std::int32_t *counts) noexcept {
  const auto limit = static_cast<std::uint32_t>(q);
  for (std::int32_t c = 0; c < ncol; ++c) {
    const std::int32_t *column = symbols + static_cast<std::int64_t>(c) * nrow;
    std::uint32_t out_of_range = 0;
    for (std::int64_t r = 0; r < nrow; ++r)
      out_of_range |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(column[r]) >= limit);
    if (out_of_range != 0) return false;
    count_column(column, nrow, q, counts + static_cast<std::int64_t>(c) * q);
  }
  return true;
}

// The column counts interleaved by group of kLanes columns (see Problem).
void interleave_counts(const std::int32_t *counts, std::int32_t ncol, std::int32_t q,
                       std::int32_t *out) noexcept {
  const std::int64_t padded = padded_columns(ncol);
  for (std::int64_t c = 0; c < padded; ++c) {
    const std::int32_t *cc = counts + (c < ncol ? c : ncol - 1) * static_cast<std::int64_t>(q);
    std::int32_t *group = out + (c / kLanes * kLanes) * q + c % kLanes;
    for (std::int64_t b = 0; b < q; ++b) group[b * kLanes] = cc[b];
  }
}

// L[0] = 0 and L[k] = ln(k) / ln 2, filled k ascending.
void fill_log2_table(double *L, std::int64_t nrow) noexcept {
  L[0] = 0.0;
  for (std::int64_t k = 1; k <= nrow; ++k) L[k] = std::log(static_cast<double>(k)) / kLn2;
}

// H[n] = h(n, N) for n = 0..N: the walk's term for a count n against all N
// rows, formed exactly as entropy_term forms it.
void fill_entropy_table(const double *L, std::int64_t nrow, double *H) noexcept {
  for (std::int64_t n = 0; n <= nrow; ++n) H[n] = entropy_term(L, n, nrow);
}

// Rows of each column that hold one of the last g codes.
void count_excluded(const Problem &p, std::int32_t *excluded) noexcept {
  const std::int32_t m = p.q - p.g;
  for (std::int32_t c = 0; c < p.ncol; ++c) {
    const std::int32_t *cc = p.counts + static_cast<std::int64_t>(c) * p.q;
    std::int32_t e = 0;
    for (std::int32_t a = m; a < p.q; ++a) e += cc[a];
    excluded[c] = e;
  }
}

// Per-column entropy sums that do not depend on the other column of a pair.
//  ORMI, and SUMI without excluded codes: the walk's column sum over all q
//  codes with reference N, sum of h(C(k, c), N) for k ascending.
//  DEMI: sum of h(C(a, c), N_c) over the ordinary codes, divided by N_c when
//  N_c > 0, with N_c = N minus the column's excluded rows when the tallies
//  are formed (at most 21 ordinary codes, g >= 1), else N.
void fill_column_sums(Method method, const Problem &p, double *column_sum) noexcept {
  const std::int32_t m = p.q - p.g;
  const bool demi_tallies = m <= 21 && p.g >= 1;
  for (std::int32_t c = 0; c < p.ncol; ++c) {
    const std::int32_t *cc = p.counts + static_cast<std::int64_t>(c) * p.q;
    double sum = 0.0;
    if (method == Method::demi) {
      const std::int64_t nc = p.nrow - (demi_tallies ? p.excluded[c] : 0);
      for (std::int32_t a = 0; a < m; ++a) sum += entropy_term(p.log2, cc[a], nc);
      if (nc > 0) sum = sum / static_cast<double>(nc);
    } else {
      for (std::int32_t k = 0; k < p.q; ++k) sum += entropy_term(p.log2, cc[k], p.nrow);
    }
    column_sum[c] = sum;
  }
}

// The most frequent code of each column (the lowest on ties) and the number
// of rows that hold another code.
void find_modes(const Problem &p, std::int32_t *mode, std::int64_t *light_count) noexcept {
  for (std::int32_t c = 0; c < p.ncol; ++c) {
    const std::int32_t *cc = p.counts + static_cast<std::int64_t>(c) * p.q;
    std::int32_t best = 0;
    for (std::int32_t a = 1; a < p.q; ++a)
      if (cc[a] > cc[best]) best = a;
    mode[c] = best;
    light_count[c] = p.nrow - cc[best];
  }
}

// The kernels of one instruction set, chosen once per call from the CPU
// (TOLVANEX_ISA=baseline forces the baseline ones).
struct Kernels {
  decltype(&baseline::group_byte_codes) group_byte_codes;
  decltype(&baseline::score_pairs) score_pairs;
};

Kernels kernels_for_this_cpu() noexcept {
#if defined(TOLVANEX_HAVE_AVX2)
  if (select_isa() == Isa::avx2) return {avx2::group_byte_codes, avx2::score_pairs};
#endif
  return {baseline::group_byte_codes, baseline::score_pairs};
}

void fill_scores_nan(double *scores, std::int32_t ncol) noexcept {
  fill_nan(scores, square_count(ncol));
}

}  // namespace

void run(Method method, const std::int32_t *symbols, const std::int32_t *ncol_arg,
         const std::int32_t *nrow_arg, double *scores, const std::int32_t *nexcluded,
         const std::int32_t *nsymbols, const std::int32_t *logflag) noexcept {
  const std::int32_t ncol = *ncol_arg;
  if (ncol <= 0) return;  // scores untouched

  const std::int32_t q = *nsymbols;
  const std::int32_t nrow = *nrow_arg;
  const std::int32_t g = nexcluded != nullptr ? *nexcluded : 0;
  if (q < 1 || nrow < 0 || g < 0 || g > q) return fill_scores_nan(scores, ncol);

  const auto cells = static_cast<std::size_t>(q) * static_cast<std::size_t>(q);
  Scratch<std::int32_t> counts(static_cast<std::size_t>(q) * static_cast<std::size_t>(ncol));
  Scratch<double> log2(static_cast<std::size_t>(nrow) + 1);
  Scratch<double> entropy_n(static_cast<std::size_t>(nrow) + 1);
  Scratch<std::int32_t> lane_counts(static_cast<std::size_t>(q) * static_cast<std::size_t>(padded_columns(ncol)));
  Scratch<std::int32_t> excluded(static_cast<std::size_t>(ncol));
  Scratch<double> column_sum(static_cast<std::size_t>(ncol));
  // Lane tables followed by the per-lane row and column sums of a walk;
  // the per-lane marginal lookups of ESMI.
  Scratch<std::int32_t> tables(cells * kLanes * kCountCopies + 2 * static_cast<std::size_t>(q) * kLanes);
  Scratch<double> lane_log2(method == Method::esmi ? static_cast<std::size_t>(q) * kLanes : 0);
  const bool byte_codes = q <= 256;
  Scratch<std::uint8_t> codes8(
      byte_codes ? static_cast<std::size_t>(nrow) * static_cast<std::size_t>(padded_columns(ncol)) : 0);
  if (!counts || !lane_counts || !log2 || !entropy_n || !excluded || !column_sum || !tables || !lane_log2 || !codes8)
    return fill_scores_nan(scores, ncol);

  if (!count_codes(symbols, nrow, ncol, q, counts.get())) return fill_scores_nan(scores, ncol);
  // Scaled byte codes: code * kLanes + lane <= 31 * 8 + 7 fits a byte.
  const bool scaled_codes = q <= 256 / kLanes;
  const Kernels kernels = kernels_for_this_cpu();
  if (byte_codes) kernels.group_byte_codes(symbols, nrow, ncol, scaled_codes, codes8.get());

  Problem p;
  p.symbols = symbols;
  p.codes8 = byte_codes ? codes8.get() : nullptr;
  p.scaled_codes = scaled_codes;
  p.scores = scores;
  p.nrow = nrow;
  p.ncol = ncol;
  p.q = q;
  p.g = g;
  p.log = *logflag == 1;
  p.log2 = log2.get();
  p.entropy_n = entropy_n.get();
  p.counts = counts.get();
  interleave_counts(counts.get(), ncol, q, lane_counts.get());
  p.lane_counts = lane_counts.get();
  p.excluded = excluded.get();
  p.column_sum = column_sum.get();
  p.tables = tables.get();
  p.lane_log2 = lane_log2.get();

  Scratch<std::int32_t> mode(static_cast<std::size_t>(ncol));
  Scratch<std::int64_t> light_count(static_cast<std::size_t>(ncol));
  // Light-row entries hold a row's byte offset in a group in 32 bits.
  const bool light_rows_fit = byte_codes && static_cast<std::int64_t>(nrow) * kLanes < (std::int64_t{1} << 32);
  Scratch<std::uint64_t> light_rows(light_rows_fit ? static_cast<std::size_t>(nrow) + kLightSlack : 0);
  if (!mode || !light_count || !light_rows) return fill_scores_nan(scores, ncol);
  find_modes(p, mode.get(), light_count.get());
  p.mode = mode.get();
  p.light_count = light_count.get();
  if (light_rows_fit) p.light_rows = light_rows.get();

  fill_log2_table(log2.get(), nrow);
  fill_entropy_table(log2.get(), nrow, entropy_n.get());
  count_excluded(p, excluded.get());
  // ESMI, and SUMI with excluded codes, form their marginals per pair.
  const bool per_column_sums = method == Method::ormi || method == Method::demi || g == 0;
  if (per_column_sums) fill_column_sums(method, p, column_sum.get());

  kernels.score_pairs(method, p);
}

}  // namespace tolvanex::coupling
