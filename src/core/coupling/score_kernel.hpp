// The scoring half of the coupling kernels, written once over a vector type
// S (lanes_baseline.hpp or lanes_avx2.hpp) and compiled once per instruction
// set; count_kernel.hpp fills the tables it walks.
//
// Why the lanes keep every pair's sums exact: each lane holds one pair and
// keeps its own sums, added in the order the routine defines (cells row by
// row, a outer, b inner); a vector of S::lanes pairs advances them
// together, lanes never combine, and no sum is split or reassociated. The
// walks visit every cell of a row of column i's codes, empty cells
// included: an empty cell's terms are +-0.0 and a sum that starts at +0.0
// and never holds -0.0 is unchanged by them (ESMI adds -0.0 in their place
// outright), so the result is that of the routine's walk over the non-empty
// cells. A branch on them would mispredict in sparse tables. Rows of codes
// absent from column i are empty in every lane and are passed over.
//
// Clearing. The walks clear each cell (a, b), a, b < q - g, of the rows they
// visit once they have read it, so that the clearing stores overlap the
// walk's arithmetic instead of following it; rows they pass over are those
// of codes absent from column i, which counting never writes. What is left
// (the excluded codes' cells) is cleared after each block.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "coupling/count_kernel.hpp"

namespace tolvanex::coupling::kernel {

// Vectors of S::lanes pairs in a group of W.
template <class S>
inline constexpr int kVectors = W / S::lanes;

// Clears the first `copies` copies of the tables.
template <class S>
void clear_tables(const Problem &p, int copies) noexcept {
  const std::int64_t q = p.q;
  std::memset(p.tables, 0, sizeof(std::int32_t) * static_cast<std::size_t>(q * q * W * copies));
}

// What a clearing walk leaves: the cells of the excluded codes (a or b at
// or past q - g), read by the excluded-row tallies and the marginals.
template <class S>
void clear_excluded_cells(const Problem &p) noexcept {
  const std::int64_t q = p.q, m = q - p.g;
  if (m == q) return;
  for (std::int64_t a = 0; a < m; ++a)
    std::memset(p.tables + (a * q + m) * W, 0, sizeof(std::int32_t) * static_cast<std::size_t>((q - m) * W));
  std::memset(p.tables + m * q * W, 0, sizeof(std::int32_t) * static_cast<std::size_t>((q - m) * q * W));
}

// Rows of each lane whose codes are excluded in both columns.
template <class S>
void count_both_excluded(const Problem &p, std::int32_t both[W]) noexcept {
  for (int l = 0; l < W; ++l) both[l] = 0;
  for (std::int64_t a = p.q - p.g; a < p.q; ++a)
    for (std::int64_t b = p.q - p.g; b < p.q; ++b) {
      const std::int32_t *t = cell<S>(p, a, b);
      for (int l = 0; l < W; ++l) both[l] += t[l];
    }
}

// n' = N - E_either for each lane, E_either = E_i + E_j - E_both.
template <class S>
void shared_ordinary_rows(const Problem &p, const Block &blk, std::int32_t nprime[W]) noexcept {
  std::int32_t both[W];
  count_both_excluded<S>(p, both);
  for (int l = 0; l < W; ++l)
    nprime[l] = static_cast<std::int32_t>(p.nrow) - (p.excluded[blk.i] + p.excluded[blk.j[l]] - both[l]);
  // A dead lane's empty table would give a count outside 0..N.
  for (int l = 0; l < W; ++l)
    if (!is_live<S>(blk, l)) nprime[l] = static_cast<std::int32_t>(p.nrow);
}

// The joint sum J of the table walk over the cells (a, b), a, b < bound,
// row by row, with reference count R per lane: J += n * (L[n] - L[R]).
template <class S>
void joint_sum(const Problem &p, const Block &blk, std::int64_t bound, const std::int32_t ref[W],
               double J[W]) noexcept {
  using V = typename S::V;
  constexpr int N = kVectors<S>, lanes = S::lanes;
  const double *L = p.log2;
  const std::int32_t *ci_counts = p.counts + static_cast<std::int64_t>(blk.i) * p.q;
  double LR[W];
  for (int l = 0; l < W; ++l) LR[l] = L[ref[l]];
  with_live_lanes<S>(blk, [&]<int Lo, int Hi>() {
    V lr[N], acc[N];
    for (int v = 0; v < N; ++v) {
      lr[v] = S::load(LR + lanes * v);
      acc[v] = S::broadcast(0.0);
    }
    for (std::int64_t a = 0; a < bound; ++a) {
      if (ci_counts[a] == 0) continue;
      std::int32_t *t = p.tables + a * p.q * W;
      for (std::int64_t b = 0; b < bound; ++b, t += W) {
        for (int v = Lo / lanes; v < Hi / lanes; ++v) {
          const std::int32_t *tv = t + lanes * v;
          acc[v] = S::add(acc[v], S::mul(S::from_counts(tv), S::sub(S::lookup(L, tv), lr[v])));
        }
        S::cells_store(t, S::cells_zero());  // read: clear all W lanes
      }
    }
    for (int v = 0; v < N; ++v) S::store(J + lanes * v, acc[v]);
  });
}

// joint_sum with reference N in every lane: each term h(n, N) is the
// per-call table entry H[n], formed by the same operations (the difference
// first, then its product with n), so only the additions remain here, in
// the same cell order as joint_sum.
template <class S>
void joint_sum_n(const Problem &p, const Block &blk, std::int64_t bound, double J[W]) noexcept {
  using V = typename S::V;
  constexpr int N = kVectors<S>, lanes = S::lanes;
  const double *H = p.entropy_n;
  const std::int32_t *ci_counts = p.counts + static_cast<std::int64_t>(blk.i) * p.q;
  with_live_lanes<S>(blk, [&]<int Lo, int Hi>() {
    V acc[N];
    for (int v = 0; v < N; ++v) acc[v] = S::broadcast(0.0);
    for (std::int64_t a = 0; a < bound; ++a) {
      if (ci_counts[a] == 0) continue;
      std::int32_t *t = p.tables + a * p.q * W;
      for (std::int64_t b = 0; b < bound; ++b, t += W) {
        for (int v = Lo / lanes; v < Hi / lanes; ++v) acc[v] = S::add(acc[v], S::lookup(H, t + lanes * v));
        // All W lanes: those not walked may hold counts too.
        S::cells_store(t, S::cells_zero());
      }
    }
    for (int v = 0; v < N; ++v) S::store(J + lanes * v, acc[v]);
  });
}

// The walk's marginal sums over a bound: r_k = sum of T(k, l) and c_k = sum
// of T(l, k), l < bound; A_i += h(r_k, R), A_j += h(c_k, R), k ascending.
template <class S>
void marginal_sums(const Problem &p, const Block &blk, std::int64_t bound, const std::int32_t ref[W],
                   double Ai[W], double Aj[W]) noexcept {
  using V = typename S::V;
  using C = typename S::Cells;
  constexpr int N = kVectors<S>, lanes = S::lanes;
  const double *L = p.log2;
  const std::int64_t q = p.q;
  std::int32_t *__restrict rows = p.tables + q * q * W * kCountCopies;
  std::int32_t *__restrict cols = rows + q * W;
  // r_k = C(k, i) minus the rows of code k whose code in column j is at or
  // past the bound; c_k likewise from C(k, j). Only the cells beyond the
  // bound are read: integer sums, so the same counts as summing below it.
  const std::int32_t *ci_counts = p.counts + static_cast<std::int64_t>(blk.i) * q;
  for (std::int64_t k = 0; k < bound; ++k) {
    C r = S::cells_broadcast(ci_counts[k]);
    C c = S::cells_load(p.lane_counts + static_cast<std::int64_t>(blk.first) * q + k * W);
    for (std::int64_t x = bound; x < q; ++x) {
      r = S::cells_sub(r, S::cells_load(cell<S>(p, k, x)));
      c = S::cells_sub(c, S::cells_load(cell<S>(p, x, k)));
    }
    S::cells_store(rows + k * W, r);
    S::cells_store(cols + k * W, c);
  }
  double LR[W];
  for (int l = 0; l < W; ++l) LR[l] = L[ref[l]];
  with_live_lanes<S>(blk, [&]<int Lo, int Hi>() {
    V lr[N], ai[N], aj[N];
    for (int v = 0; v < N; ++v) {
      lr[v] = S::load(LR + lanes * v);
      ai[v] = aj[v] = S::broadcast(0.0);
    }
    for (std::int64_t k = 0; k < bound; ++k)
      for (int v = Lo / lanes; v < Hi / lanes; ++v) {
        const std::int32_t *r = rows + k * W + lanes * v, *c = cols + k * W + lanes * v;
        ai[v] = S::add(ai[v], S::mul(S::from_counts(r), S::sub(S::lookup(L, r), lr[v])));
        aj[v] = S::add(aj[v], S::mul(S::from_counts(c), S::sub(S::lookup(L, c), lr[v])));
      }
    for (int v = 0; v < N; ++v) {
      S::store(Ai + lanes * v, ai[v]);
      S::store(Aj + lanes * v, aj[v]);
    }
  });
}

// ORMI: f = (J - A_i) - A_j over all q codes with reference N. A_i and A_j
// are the per-column sums, since over all codes r_k and c_k are the column
// counts themselves.
template <class S>
void score_ormi(const Problem &p, const Block &blk, double s[W]) noexcept {
  double J[W];
  joint_sum_n<S>(p, blk, p.q, J);
  for (int l = 0; l < W; ++l) s[l] = (J[l] - p.column_sum[blk.i]) - p.column_sum[blk.j[l]];
}

// SUMI: the walk over the ordinary codes with reference n', each sum divided
// by n' before the two subtractions; n' = 0 scores 0.0, never logged.
template <class S>
void score_sumi(const Problem &p, const Block &blk, double s[W]) noexcept {
  const std::int64_t m = p.q - p.g;
  std::int32_t nprime[W];
  double J[W], Ai[W], Aj[W];
  if (p.g == 0) {
    for (int l = 0; l < W; ++l) nprime[l] = static_cast<std::int32_t>(p.nrow);
    joint_sum_n<S>(p, blk, m, J);
    for (int l = 0; l < W; ++l) {
      Ai[l] = p.column_sum[blk.i];
      Aj[l] = p.column_sum[blk.j[l]];
    }
  } else {
    shared_ordinary_rows<S>(p, blk, nprime);
    joint_sum<S>(p, blk, m, nprime, J);
    marginal_sums<S>(p, blk, m, nprime, Ai, Aj);
  }
  for (int l = 0; l < W; ++l) {
    if (nprime[l] == 0) {
      s[l] = 0.0;
      continue;
    }
    const double n = static_cast<double>(nprime[l]);
    double v = (J[l] / n - Ai[l] / n) - Aj[l] / n;
    if (p.log) v = std::log(v);
    s[l] = v;
  }
}

// ESMI: total of w * d over the positive ordinary cells, row by row, with
// d = ((((L[n] - L[n']) - L[C(a, i)]) + L[N_j]) - L[C(b, j)]) + L[N_i] and
// w = n / n'. A lane whose cell is zero adds -0.0 in place of the skipped
// term, which leaves its total unchanged. Fewer than two shared ordinary
// rows score 0.0, never logged.
template <class S>
void score_esmi(const Problem &p, const Block &blk, double s[W]) noexcept {
  using V = typename S::V;
  using C = typename S::Cells;
  constexpr int N = kVectors<S>, lanes = S::lanes;
  const double *L = p.log2;
  const std::int64_t q = p.q, m = q - p.g;
  std::int32_t nprime[W], nj[W];
  std::int32_t ni = static_cast<std::int32_t>(p.nrow);
  if (p.g >= 1) {
    shared_ordinary_rows<S>(p, blk, nprime);
    ni -= p.excluded[blk.i];
    for (int l = 0; l < W; ++l) nj[l] = static_cast<std::int32_t>(p.nrow) - p.excluded[blk.j[l]];
  } else {
    for (int l = 0; l < W; ++l) nprime[l] = nj[l] = static_cast<std::int32_t>(p.nrow);
  }
  double LR[W], LNj[W], np[W], total[W];
  std::int32_t nsum[W];
  for (int l = 0; l < W; ++l) {
    LR[l] = L[nprime[l]];
    LNj[l] = L[nj[l]];
    np[l] = static_cast<double>(nprime[l]);
  }
  const double LNi = L[ni];
  // L[C(b, j)] of every lane, looked up once per block.
  double *LCj = p.lane_log2;
  for (std::int64_t b = 0; b < m; ++b)
    for (int l = 0; l < W; ++l) LCj[b * W + l] = L[p.lane_counts[static_cast<std::int64_t>(blk.first) * q + b * W + l]];
  const std::int32_t *ci_counts = p.counts + static_cast<std::int64_t>(blk.i) * q;
  with_live_lanes<S>(blk, [&]<int Lo, int Hi>() {
    V lr[N], lnj[N], npv[N], acc[N];
    for (int v = 0; v < N; ++v) {
      lr[v] = S::load(LR + lanes * v);
      lnj[v] = S::load(LNj + lanes * v);
      npv[v] = S::load(np + lanes * v);
      acc[v] = S::broadcast(0.0);
    }
    C count = S::cells_zero();
    const V lni = S::broadcast(LNi);
    const V skipped = S::broadcast(-0.0);
    for (std::int64_t a = 0; a < m; ++a) {
      if (ci_counts[a] == 0) continue;  // an empty row of every lane's table
      const V lca = S::broadcast(L[ci_counts[a]]);
      std::int32_t *t = p.tables + a * q * W;
      for (std::int64_t b = 0; b < m; ++b, t += W) {
        for (int v = Lo / lanes; v < Hi / lanes; ++v) {
          const std::int32_t *tv = t + lanes * v;
          // d in the stated order: ((((L[n] - L[n']) - L[C(a,i)]) + L[N_j]) - L[C(b,j)]) + L[N_i].
          const V d = S::add(
              S::sub(S::add(S::sub(S::sub(S::lookup(L, tv), lr[v]), lca), lnj[v]), S::load(LCj + b * W + lanes * v)),
              lni);
          const V nd = S::from_counts(tv);
          const V term = S::mul(S::div(nd, npv[v]), d);
          // Lanes whose cell is empty add -0.0 instead: no change to their total.
          acc[v] = S::add(acc[v], S::select(S::positive(nd), term, skipped));
        }
        count = S::cells_add(count, S::cells_load(t));
        S::cells_store(t, S::cells_zero());  // read: clear all W lanes
      }
    }
    for (int v = 0; v < N; ++v) S::store(total + lanes * v, acc[v]);
    S::cells_store(nsum, count);
  });
  for (int l = 0; l < W; ++l) {
    if (nsum[l] <= 1) {
      s[l] = 0.0;
      continue;
    }
    s[l] = p.log ? std::log(total[l]) : total[l];
  }
}

// DEMI: J over the ordinary cells with reference n', divided by n' when
// n' > 0; A_i and A_j are per-column (already divided by their own counts);
// s = (J - A_i) - A_j, logged without a guard.
template <class S>
void score_demi(const Problem &p, const Block &blk, double s[W]) noexcept {
  const std::int64_t m = p.q - p.g;
  const bool tallies = m <= 21 && p.g >= 1;
  std::int32_t nprime[W];
  if (tallies) {
    shared_ordinary_rows<S>(p, blk, nprime);
  } else {
    for (int l = 0; l < W; ++l) nprime[l] = static_cast<std::int32_t>(p.nrow);
  }
  double J[W];
  if (tallies)
    joint_sum<S>(p, blk, m, nprime, J);
  else
    joint_sum_n<S>(p, blk, m, J);
  for (int l = 0; l < W; ++l) {
    double j = J[l];
    if (nprime[l] > 0) j = j / static_cast<double>(nprime[l]);
    double v = (j - p.column_sum[blk.i]) - p.column_sum[blk.j[l]];
    if (p.log) v = std::log(v);
    s[l] = v;
  }
}

// Symmetric fill: (j, i) first, then (i, j); ORMI adds, the others assign.
template <class S>
void store_block(const Problem &p, const Block &blk, const double s[W], bool add) noexcept {
  const std::int64_t n = p.ncol;
  for (int l = 0; l < W; ++l) {
    if (!blk.stored[l]) continue;
    const std::int64_t i = blk.i, j = blk.j[l];
    double *lower = p.scores + j + i * n;
    double *upper = p.scores + i + j * n;
    if (add) {
      if (i != j) *lower = *lower + s[l];
      *upper = *upper + s[l];
    } else {
      if (i != j) *lower = s[l];
      *upper = s[l];
    }
  }
}

// ORMI's final pass: every element times 1/N, then its logarithm if asked.
template <class S>
void scale_scores(const Problem &p) noexcept {
  const double scale = 1.0 / static_cast<double>(p.nrow);
  const std::int64_t count = static_cast<std::int64_t>(p.ncol) * p.ncol;
  for (std::int64_t k = 0; k < count; ++k) {
    double v = p.scores[k] * scale;
    if (p.log) v = std::log(v);
    p.scores[k] = v;
  }
}

// Pairs (i, j), i <= j, in groups of W columns j; every element is stored
// once, so the order of the groups does not matter.
template <class S, class Score>
void for_each_block(const Problem &p, Score score, bool add) noexcept {
  clear_tables<S>(p, kCountCopies);
  for (std::int32_t i = 0; i < p.ncol; ++i) {
    // Column i's light rows, listed once for all its blocks; one column's
    // list at a time keeps it in cache and the scratch small.
    if (p.codes8 != nullptr && uses_light_rows(p, i)) list_light_rows<S>(p, i);
    for (std::int64_t first = i / W * W; first < p.ncol; first += W) {
      Block blk;
      blk.i = i;
      blk.first = static_cast<std::int32_t>(first);
      for (int l = 0; l < W; ++l) {
        const std::int64_t j = first + l < p.ncol ? first + l : p.ncol - 1;
        blk.j[l] = static_cast<std::int32_t>(j);
        blk.stored[l] = first + l >= i && first + l < p.ncol;
      }
      // Stored lanes are first + l in [i, ncol): a half of the group that
      // holds none of them is neither counted nor walked.
      if (i - first >= W / 2) blk.live_lo = W / 2;
      if (p.ncol - first <= W / 2) blk.live_hi = W / 2;
      count_block<S>(p, blk);
      double s[W];
      score(p, blk, s);
      store_block<S>(p, blk, s, add);
      clear_excluded_cells<S>(p);
    }
  }
}

template <class S>
void score_pairs(Method method, const Problem &p) noexcept {
  switch (method) {
    case Method::ormi:
      for_each_block<S>(p, score_ormi<S>, true);
      scale_scores<S>(p);
      break;
    case Method::sumi: for_each_block<S>(p, score_sumi<S>, false); break;
    case Method::esmi: for_each_block<S>(p, score_esmi<S>, false); break;
    case Method::demi: for_each_block<S>(p, score_demi<S>, false); break;
  }
}

}  // namespace tolvanex::coupling::kernel
