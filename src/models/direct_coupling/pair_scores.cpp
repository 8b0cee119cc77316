// Pair scores from single and pair frequencies: OMES and SCA. Both are
// unweighted and run in threads over columns, each pair from its own data.
//
// Codes in [0, q) are states; codes in [q, ncodes) are ambiguous letters
// whose one count is shared among states by a table (an X as 1/20 of each
// amino acid, a B half D and half N). A pair of ambiguous codes shares its
// count by the product of the two shares. The frequencies are those counts
// over the number of sequences, summed in row order.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/context.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "direct_coupling/run_progress.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {
namespace {

struct Counts {
  int64_t nrow, ncol;
  int32_t q, ncodes;
  const int32_t *codes;
  std::vector<double> share;  // ncodes x q, share of state s for code c at c * q + s
  std::vector<double> f1;     // ncol x q single frequencies

  Counts(const int32_t *codes_, int64_t nrow_, int64_t ncol_, int32_t q_, int32_t ncodes_, const double *shares)
      : nrow(nrow_), ncol(ncol_), q(q_), ncodes(ncodes_), codes(codes_),
        share(static_cast<size_t>(ncodes_) * q_, 0.0), f1(static_cast<size_t>(ncol_) * q_, 0.0) {
    for (int32_t c = 0; c < q; ++c) share[static_cast<size_t>(c * q + c)] = 1.0;
    const int32_t extra = ncodes - q;
    for (int32_t c = 0; c < extra; ++c)
      for (int32_t s = 0; s < q; ++s) share[static_cast<size_t>((q + c) * q + s)] = shares[c + s * static_cast<int64_t>(extra)];
    for (int64_t i = 0; i < ncol; ++i) {
      double *f = f1.data() + i * q;
      const int32_t *col = codes + i * nrow;
      for (int64_t n = 0; n < nrow; ++n) {
        if (col[n] < q) {
          f[col[n]] += 1.0;
        } else {
          const double *sh = share.data() + static_cast<size_t>(col[n]) * q;
          for (int32_t s = 0; s < q; ++s) f[s] += sh[s];
        }
      }
      for (int32_t s = 0; s < q; ++s) f[s] /= static_cast<double>(nrow);
    }
  }

  // Pair frequencies of columns i and j into table (q x q, (s, t) at s * q + t).
  void pair(int64_t i, int64_t j, std::vector<double> &table) const {
    std::fill(table.begin(), table.end(), 0.0);
    const int32_t *ci = codes + i * nrow, *cj = codes + j * nrow;
    for (int64_t n = 0; n < nrow; ++n) {
      const int32_t a = ci[n], b = cj[n];
      if (a < q && b < q) {
        table[static_cast<size_t>(a * q + b)] += 1.0;
        continue;
      }
      const double *sa = share.data() + static_cast<size_t>(a) * q, *sb = share.data() + static_cast<size_t>(b) * q;
      for (int32_t s = 0; s < q; ++s) {
        if (sa[s] == 0.0) continue;
        for (int32_t t = 0; t < q; ++t) table[static_cast<size_t>(s * q + t)] += sa[s] * sb[t];
      }
    }
    for (double &v : table) v /= static_cast<double>(nrow);
  }
};

// OMES_ij = N sum_{s,t} (f_ij(s,t) - f_i(s) f_j(t))^2 / (f_i(s) f_j(t)), over
// the state pairs with f_i(s) f_j(t) > 0; zero on the diagonal.
double omes_pair(const Counts &k, int64_t i, int64_t j, const std::vector<double> &table) {
  const double *fi = k.f1.data() + i * k.q, *fj = k.f1.data() + j * k.q;
  double sum = 0.0;
  for (int32_t s = 0; s < k.q; ++s)
    for (int32_t t = 0; t < k.q; ++t) {
      const double e = fi[s] * fj[t];
      if (e > 0.0) {
        const double d = table[static_cast<size_t>(s * k.q + t)] - e;
        sum += d * d / e;
      }
    }
  return static_cast<double>(k.nrow) * sum;
}

// SCA's per-column weights: phi_i(s) = log(f (1 - b) / ((1 - f) b)) for a
// state with background b in (0, 1) and 0 < f < 1 (else 0), projected on
// the column's own direction: w_i(s) = phi_i(s) u_i(s) with
// u_i = phi_i f_i / |phi_i f_i| (0 for a column without weighted states).
std::vector<double> sca_weights(const Counts &k, const double *background) {
  std::vector<double> w(static_cast<size_t>(k.ncol) * k.q, 0.0);
  std::vector<double> phi(static_cast<size_t>(k.q));
  for (int64_t i = 0; i < k.ncol; ++i) {
    const double *f = k.f1.data() + i * k.q;
    double norm = 0.0;
    for (int32_t s = 0; s < k.q; ++s) {
      const double b = background[s];
      phi[static_cast<size_t>(s)] = (b > 0.0 && b < 1.0 && f[s] > 0.0 && f[s] < 1.0)
                                        ? std::log(f[s] * (1.0 - b) / ((1.0 - f[s]) * b)) : 0.0;
      const double pf = phi[static_cast<size_t>(s)] * f[s];
      norm += pf * pf;
    }
    norm = std::sqrt(norm);
    if (norm == 0.0) continue;
    for (int32_t s = 0; s < k.q; ++s)
      w[static_cast<size_t>(i * k.q + s)] = phi[static_cast<size_t>(s)] * (phi[static_cast<size_t>(s)] * f[s] / norm);
  }
  return w;
}

// SCA_ij = |sum_s sum_t w_i(s) w_j(t) (f_ij(s,t) - f_i(s) f_j(t))|, one
// accumulator in s then t order; the diagonal too.
double sca_pair(const Counts &k, const std::vector<double> &w, int64_t i, int64_t j,
                const std::vector<double> &table) {
  const double *fi = k.f1.data() + i * k.q, *fj = k.f1.data() + j * k.q;
  const double *wi = w.data() + i * k.q, *wj = w.data() + j * k.q;
  double sum = 0.0;
  for (int32_t s = 0; s < k.q; ++s) {
    if (wi[s] == 0.0) continue;
    for (int32_t t = 0; t < k.q; ++t) {
      if (wj[t] == 0.0) continue;
      sum += wi[s] * wj[t] * (table[static_cast<size_t>(s * k.q + t)] - fi[s] * fj[t]);
    }
  }
  return std::fabs(sum);
}

// Bytes a job holds: the shares and frequencies of Counts, SCA's column
// weights (and their phi), a q x q pair table per thread, and the scores
// staged until the last report (ncol^2 doubles).
int64_t pair_scores_bytes(int64_t ncol, int32_t q, int32_t ncodes, int threads, bool sca) {
  const double cq = static_cast<double>(ncol) * q;
  return whole_bytes(8.0 * (static_cast<double>(ncodes) * q + cq * (sca ? 2.0 : 1.0) +
                            (sca ? q : 0) + static_cast<double>(threads) * q * q +
                            static_cast<double>(ncol) * static_cast<double>(ncol)));
}

// Every pair's score into out, which is written only after the last
// report: a cancelled run leaves it as it was.
template <class Score>
void all_pairs(const Counts &k, Run &run, bool diagonal, const char *stage, double *out,
               Score score) {
  std::vector<double> staged(static_cast<size_t>(k.ncol * k.ncol), 0.0);
  const Held staged_held(&run, k.ncol * k.ncol * 8);
  // A table per thread at most, counted here: the run's accounting is the
  // calling thread's alone.
  const Held tables_held(&run, std::min<int64_t>(run.threads(), k.ncol) * k.q * k.q * 8);
  for_each_chunk(run.threads(), k.ncol, [&](int64_t i) {
    std::vector<double> table(static_cast<size_t>(k.q) * k.q);
    for (int64_t j = diagonal ? i : i + 1; j < k.ncol; ++j) {
      k.pair(i, j, table);
      const double v = score(k, i, j, table);
      staged[static_cast<size_t>(i + j * k.ncol)] = v;
      staged[static_cast<size_t>(j + i * k.ncol)] = v;
    }
  }, progress_of(run, stage));
  std::copy(staged.begin(), staged.end(), out);
}

void check_shares(int32_t q, int32_t ncodes, const double *shares) {
  // q x q tables per thread stay small and their int32 indices cannot overflow.
  constexpr int32_t kMaxCodes = 1024;
  if (q < 1 || q > kMaxCodes) throw Error(TVM_BAD_ARGUMENT, "q must be in [1, %d], not %d", kMaxCodes, q);
  if (ncodes < q || ncodes > kMaxCodes)
    throw Error(TVM_BAD_ARGUMENT, "ncodes must be in [q, %d], not %d", kMaxCodes, ncodes);
  const int64_t extra = ncodes - q;
  if (extra > 0 && shares == nullptr) throw Error(TVM_BAD_ARGUMENT, "shares is NULL but ncodes > q");
  for (int64_t c = 0; c < extra; ++c) {
    double sum = 0.0;
    for (int32_t s = 0; s < q; ++s) {
      const double v = shares[c + s * extra];
      if (!(v >= 0.0 && v <= 1.0)) throw Error(TVM_BAD_ARGUMENT, "share of state %d for code %lld is %g, not in [0, 1]", s, static_cast<long long>(q + c), v);
      sum += v;
    }
    if (!(std::fabs(sum - 1.0) <= 1e-12)) throw Error(TVM_BAD_ARGUMENT, "the shares of code %lld sum to %.17g, not 1", static_cast<long long>(q + c), sum);
  }
}

}  // namespace
}  // namespace tolvanex::models

namespace {

void check_memory_query(int64_t ncol, int32_t q, int32_t ncodes, const int64_t *bytes) {
  using namespace tolvanex::models;
  if (ncol < 0) throw Error(TVM_BAD_ARGUMENT, "ncol must be >= 0, not %lld", static_cast<long long>(ncol));
  if (q < 1 || q > 1024 || ncodes < q || ncodes > 1024)
    throw Error(TVM_BAD_ARGUMENT, "q must be in [1, 1024] and ncodes in [q, 1024], not %d and %d", q, ncodes);
  if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
}

}  // namespace

extern "C" int tvm_dca_omes_memory(int64_t ncol, int32_t q, int32_t ncodes, int64_t *bytes,
                                   tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    check_memory_query(ncol, q, ncodes, bytes);
    *bytes = pair_scores_bytes(ncol, q, ncodes, run.threads(), false);
  });
}

extern "C" int tvm_dca_sca_memory(int64_t ncol, int32_t q, int32_t ncodes, int64_t *bytes,
                                  tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    check_memory_query(ncol, q, ncodes, bytes);
    *bytes = pair_scores_bytes(ncol, q, ncodes, run.threads(), true);
  });
}

extern "C" int tvm_dca_omes(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                            int32_t ncodes, const double *shares, double *omes,
                            tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    check_shares(q, ncodes, shares);
    if (omes == nullptr) throw Error(TVM_BAD_ARGUMENT, "omes is NULL");
    check_alignment(codes, nrow, ncol, ncodes);
    run.refuse_if_over_budget(pair_scores_bytes(ncol, q, ncodes, run.threads(), false), "OMES");
    const Counts k(codes, nrow, ncol, q, ncodes, shares);
    const Held counts_held(&run, (static_cast<int64_t>(ncodes) * q + ncol * q) * 8);
    all_pairs(k, run, false, "OMES", omes, omes_pair);
  });
}

extern "C" int tvm_dca_sca(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                           int32_t ncodes, const double *shares, const double *background,
                           double *sca, tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    check_shares(q, ncodes, shares);
    if (sca == nullptr) throw Error(TVM_BAD_ARGUMENT, "sca is NULL");
    if (background == nullptr) throw Error(TVM_BAD_ARGUMENT, "background is NULL");
    for (int32_t s = 0; s < q; ++s)
      if (!(background[s] >= 0.0 && background[s] < 1.0))
        throw Error(TVM_BAD_ARGUMENT, "background of state %d is %g, not in [0, 1)", s, background[s]);
    check_alignment(codes, nrow, ncol, ncodes);
    run.refuse_if_over_budget(pair_scores_bytes(ncol, q, ncodes, run.threads(), true), "SCA");
    const Counts k(codes, nrow, ncol, q, ncodes, shares);
    const Held counts_held(&run, (static_cast<int64_t>(ncodes) * q + ncol * q) * 8);
    const std::vector<double> w = sca_weights(k, background);
    const Held weights_held(&run, (ncol * q + q) * 8);
    all_pairs(k, run, true, "SCA", sca,
              [&w](const Counts &c, int64_t i, int64_t j, const std::vector<double> &table) {
                return sca_pair(c, w, i, j, table);
              });
  });
}
