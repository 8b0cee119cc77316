// Direct information of the mean-field Potts model of an alignment.
//
// 1. Frequencies: with the sequence weights w_n and Meff = sum w_n, the
//    single-column frequencies f_i(a) and pair frequencies f_ij(a, b) are
//    weighted counts over Meff, then mixed with a uniform pseudo-count of
//    weight lambda: P_i(a) = (1 - lambda) f_i(a) + lambda / q and
//    P_ij(a, b) = (1 - lambda) f_ij(a, b) + lambda / q^2 (for i = j the pair
//    table is diagonal: (1 - lambda) f_i(a) + lambda / q on it).
// 2. The connected correlations C = P_ij(a, b) - P_i(a) P_j(b), over every
//    state but one reference state per column: a symmetric positive
//    definite matrix of L(q - 1) rows, inverted by LAPACK's Cholesky
//    routines (dpotrf, dpotri). The couplings are e_ij(a, b) = -C^-1, zero
//    for the reference state.
// 3. For each pair, the two-site model W(a, b) = exp(e_ij(a, b)) h_i(a)
//    h_j(b) whose single-site marginals are P_i and P_j: the fields are
//    found by alternately rescaling them (mu_i <- P_i / (W mu_j),
//    normalised, and the same for mu_j from the old mu_i), starting from
//    uniform fields, until no field entry moves by more than 1e-4. The
//    direct information is the relative entropy of that pair distribution
//    to P_i P_j: sum P_dir log((P_dir + 1e-100) / (P_i P_j + 1e-100)).
//
// Every sum runs in a fixed order (sequences in row order, states in code
// order) and each pair is computed from its own data alone, so the threads
// change nothing but the time.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/context.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "direct_coupling/run_progress.hpp"
#include "common/blas_threads.hpp"
#include "tolvanex_models.h"

extern "C" {
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
void dpotri_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
}

namespace tolvanex::models {
namespace {

constexpr double kFieldTolerance = 1e-4;
constexpr int kMaxFieldIterations = 100000;
constexpr double kTiny = 1e-100;
// States per column: q x q tables per thread stay small and their int32
// indices cannot overflow.
constexpr int32_t kMaxStates = 1024;

// The buffers the model holds: C, the frequencies and (for weights NULL)
// a weight per sequence; the per-thread q x q tables are too small to count.
int64_t mean_field_bytes(int64_t nrow, int64_t ncol, int32_t q) {
  const double d = static_cast<double>(ncol) * (q - 1);
  return whole_bytes(8.0 * d * d + 8.0 * static_cast<double>(ncol) * q +
                     8.0 * static_cast<double>(nrow));
}

struct Model {
  int64_t nrow, ncol;
  int32_t q, reference;
  int64_t dim;              // ncol * (q - 1)
  std::vector<double> p1;   // ncol x q pseudo-counted single frequencies, P_i(a) at i * q + a
  std::vector<double> c;    // dim x dim, the correlations, then their inverse (lower triangle)

  // Row or column of state a of column i in C (a != reference).
  int64_t index(int64_t i, int32_t a) const { return i * (q - 1) + (a < reference ? a : a - 1); }
};

void single_frequencies(Model &m, const int32_t *codes, const double *w, double meff, double lambda) {
  m.p1.assign(static_cast<size_t>(m.ncol * m.q), 0.0);
  for (int64_t i = 0; i < m.ncol; ++i) {
    double *f = m.p1.data() + i * m.q;
    const int32_t *col = codes + i * m.nrow;
    for (int64_t n = 0; n < m.nrow; ++n) f[col[n]] += w[n];
    for (int32_t a = 0; a < m.q; ++a) f[a] = (1.0 - lambda) * (f[a] / meff) + lambda / m.q;
  }
}

// Column block i of the lower triangle of C: pairs (j, i) with j >= i.
void correlation_block(Model &m, int64_t i, const int32_t *codes, const double *w, double meff,
                       double lambda, std::vector<double> &table) {
  const int32_t q = m.q;
  const double *pi = m.p1.data() + i * q;
  const int32_t *ci = codes + i * m.nrow;
  for (int64_t j = i; j < m.ncol; ++j) {
    const double *pj = m.p1.data() + j * q;
    if (j == i) {
      for (int32_t a = 0; a < q; ++a) {
        if (a == m.reference) continue;
        for (int32_t b = a; b < q; ++b) {
          if (b == m.reference) continue;
          const double pab = a == b ? pi[a] : 0.0;
          m.c[static_cast<size_t>(m.index(j, b) + m.index(i, a) * m.dim)] = pab - pi[a] * pj[b];
        }
      }
      continue;
    }
    std::fill(table.begin(), table.end(), 0.0);
    const int32_t *cj = codes + j * m.nrow;
    for (int64_t n = 0; n < m.nrow; ++n) table[static_cast<size_t>(ci[n] * q + cj[n])] += w[n];
    for (int32_t a = 0; a < q; ++a) {
      if (a == m.reference) continue;
      double *out = m.c.data() + m.index(i, a) * m.dim;
      for (int32_t b = 0; b < q; ++b) {
        if (b == m.reference) continue;
        const double pab = (1.0 - lambda) * (table[static_cast<size_t>(a * q + b)] / meff) + lambda / (static_cast<double>(q) * q);
        out[m.index(j, b)] = pab - pi[a] * pj[b];
      }
    }
  }
}

void invert_correlations(Model &m) {
  const int n = static_cast<int>(m.dim);
  int info = 0;
  dpotrf_("L", &n, m.c.data(), &n, &info, 1);
  if (info > 0)
    throw Error(TVM_NUMERICAL, "the correlation matrix is not positive definite (leading minor %d); raise the pseudo-count weight", info);
  if (info < 0) throw Error(TVM_INTERNAL, "dpotrf rejected argument %d", -info);
  dpotri_("L", &n, m.c.data(), &n, &info, 1);
  if (info > 0) throw Error(TVM_NUMERICAL, "the correlation matrix is singular (diagonal %d of its factor is zero)", info);
  if (info < 0) throw Error(TVM_INTERNAL, "dpotri rejected argument %d", -info);
}

// The inverse, with a report every quarter second while LAPACK works: one
// dpotrf and one dpotri call give no progress of their own, and a matrix of
// 16,000 rows takes minutes. The calling thread alone reports (done: the
// seconds so far, total: 0, nothing known of the fraction); the inverse
// runs on a worker thread, so its bits are those of the same two calls. A
// cancellation cannot interrupt LAPACK: it is honoured once the call ends.
void invert_reporting(Model &m, const Progress &progress, bool report) {
  if (!report) {  // no callback to wake: the stage is timed all the same
    progress.report(0.0, 0.0);
    invert_correlations(m);
    progress.report(1.0, 1.0);
    return;
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr failure;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        invert_correlations(m);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      ended.notify_one();
    });
  } catch (const std::system_error &) {  // no thread to be had: no reports
    invert_correlations(m);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  bool cancelled = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished) {
      if (!cancelled) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        lock.unlock();
        cancelled = !progress.report(std::floor(elapsed.count() * 4.0) / 4.0, 0.0);
        lock.lock();
      }
      ended.wait_for(lock, std::chrono::milliseconds(250), [&] { return finished; });
    }
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  if (cancelled || !progress.report(1.0, 1.0))
    throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", progress.stage);
}

// Direct information of columns i < j (see the top of the file).
double pair_direct_information(const Model &m, int64_t i, int64_t j, std::vector<double> &scratch) {
  const int32_t q = m.q;
  double *wm = scratch.data();           // q x q, W(a, b) at a * q + b
  double *mu1 = wm + q * q, *mu2 = mu1 + q, *new1 = mu2 + q, *new2 = new1 + q;
  const double *pi = m.p1.data() + i * q, *pj = m.p1.data() + j * q;
  for (int32_t a = 0; a < q; ++a)
    for (int32_t b = 0; b < q; ++b)
      wm[a * q + b] = (a == m.reference || b == m.reference)
                          ? 1.0
                          : std::exp(-m.c[static_cast<size_t>(m.index(j, b) + m.index(i, a) * m.dim)]);
  for (int32_t a = 0; a < q; ++a) mu1[a] = mu2[a] = 1.0 / q;
  double diff = 1.0;
  int iterations = 0;
  while (diff > kFieldTolerance) {
    if (++iterations > kMaxFieldIterations)
      throw Error(TVM_NUMERICAL, "the fields of columns %lld and %lld did not settle in %d iterations",
                  static_cast<long long>(i), static_cast<long long>(j), kMaxFieldIterations);
    double sum1 = 0.0, sum2 = 0.0;
    for (int32_t a = 0; a < q; ++a) {
      double s1 = 0.0, s2 = 0.0;
      for (int32_t b = 0; b < q; ++b) {
        s1 += mu2[b] * wm[a * q + b];
        s2 += mu1[b] * wm[b * q + a];
      }
      new1[a] = pi[a] / s1;
      new2[a] = pj[a] / s2;
      sum1 += new1[a];
      sum2 += new2[a];
    }
    diff = 0.0;
    for (int32_t a = 0; a < q; ++a) {
      new1[a] /= sum1;
      new2[a] /= sum2;
      diff = std::max(diff, std::max(std::fabs(new1[a] - mu1[a]), std::fabs(new2[a] - mu2[a])));
    }
    std::copy(new1, new1 + q, mu1);
    std::copy(new2, new2 + q, mu2);
  }
  double total = 0.0;
  for (int32_t a = 0; a < q; ++a)
    for (int32_t b = 0; b < q; ++b) {
      wm[a * q + b] *= mu1[a] * mu2[b];
      total += wm[a * q + b];
    }
  double di = 0.0;
  for (int32_t a = 0; a < q; ++a)
    for (int32_t b = 0; b < q; ++b) {
      const double pdir = wm[a * q + b] / total;
      di += pdir * std::log((pdir + kTiny) / (pi[a] * pj[b] + kTiny));
    }
  return di;
}

// The model into di, written only after the last report, so that a
// cancelled run leaves di as it was.
void mean_field_di(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q, int32_t reference,
                   const double *weights, double lambda, Run &run, double *di) {
  const int threads = run.threads();
  Model m{nrow, ncol, q, reference, ncol * (q - 1), {}, {}};
  std::vector<double> unit;
  std::optional<Held> unit_held;
  if (weights == nullptr) {
    unit.assign(static_cast<size_t>(nrow), 1.0);
    unit_held.emplace(&run, nrow * 8);
    weights = unit.data();
  }
  double meff = 0.0;
  for (int64_t n = 0; n < nrow; ++n) meff += weights[n];
  single_frequencies(m, codes, weights, meff, lambda);
  const Held frequencies_held(&run, ncol * q * 8);
  m.c.assign(static_cast<size_t>(m.dim * m.dim), 0.0);
  const Held correlations_held(&run, m.dim * m.dim * 8);

  for_each_chunk(threads, ncol, [&](int64_t i) {
    std::vector<double> table(static_cast<size_t>(q) * q);
    correlation_block(m, i, codes, weights, meff, lambda, table);
  }, progress_of(run, "pair frequencies"));
  const std::string inverting = "inverting the correlations (" + std::to_string(m.dim) + " x " +
                                std::to_string(m.dim) + ")";
  {
    // OpenBLAS's Cholesky routines round differently for each of its thread
    // counts: one thread unless the host keeps the count its own.
    std::optional<BlasThreads> single;
    if (run.blas_single()) single.emplace(1);
    invert_reporting(m, progress_of(run, inverting.c_str()), run.has_progress());
  }
  // Each pair's value waits in C's upper triangle, which LAPACK's "L"
  // routines and the pair models never read: row i (q - 1) of column
  // j (q - 1), strictly above the diagonal for i < j.
  auto staged = [&](int64_t i, int64_t j) -> double & {
    return m.c[static_cast<size_t>(i * (q - 1) + j * (q - 1) * m.dim)];
  };
  for_each_chunk(threads, ncol, [&](int64_t i) {
    std::vector<double> scratch(static_cast<size_t>(q) * q + 4 * static_cast<size_t>(q));
    for (int64_t j = i + 1; j < ncol; ++j) staged(i, j) = pair_direct_information(m, i, j, scratch);
  }, progress_of(run, "direct information"));
  for (int64_t k = 0; k < ncol * ncol; ++k) di[k] = 0.0;
  for (int64_t j = 0; j < ncol; ++j)
    for (int64_t i = 0; i < j; ++i) di[i + j * ncol] = di[j + i * ncol] = staged(i, j);
}

}  // namespace
}  // namespace tolvanex::models

extern "C" int tvm_dca_mean_field_memory(int64_t nrow, int64_t ncol, int32_t q, int64_t *bytes,
                                         tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &) {
    if (nrow < 0 || ncol < 0 || q < 2 || q > kMaxStates)
      throw Error(TVM_BAD_ARGUMENT, "nrow and ncol must be >= 0 and q in [2, %d]", kMaxStates);
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
    *bytes = mean_field_bytes(nrow, ncol, q);
  });
}

extern "C" int tvm_dca_mean_field_di(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                     int32_t reference, const double *weights, double pseudocount,
                                     double *di, tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    if (q < 2 || q > kMaxStates) throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
    if (reference < 0 || reference >= q)
      throw Error(TVM_BAD_ARGUMENT, "reference must be a state in [0, %d), not %d", q, reference);
    if (!(pseudocount > 0.0 && pseudocount < 1.0))
      throw Error(TVM_BAD_ARGUMENT, "pseudocount must be in (0, 1), not %g", pseudocount);
    if (di == nullptr) throw Error(TVM_BAD_ARGUMENT, "di is NULL");
    check_alignment(codes, nrow, ncol, q);
    if (ncol * static_cast<int64_t>(q - 1) > INT_MAX)
      throw Error(TVM_TOO_LARGE, "%lld columns of %d states exceed LAPACK's matrix size", static_cast<long long>(ncol), q);
    run.refuse_if_over_budget(mean_field_bytes(nrow, ncol, q), "the mean-field model");
    if (weights != nullptr) {
      double sum = 0.0;
      for (int64_t n = 0; n < nrow; ++n) {
        if (!(weights[n] >= 0.0) || !std::isfinite(weights[n]))
          throw Error(TVM_BAD_ARGUMENT, "weight %lld is %g: weights must be finite and >= 0", static_cast<long long>(n), weights[n]);
        sum += weights[n];
      }
      if (!(sum > 0.0)) throw Error(TVM_BAD_ARGUMENT, "the weights sum to zero");
    }
    mean_field_di(codes, nrow, ncol, q, reference, weights, pseudocount, run, di);
  });
}
