// Dense symmetric eigenpairs: LAPACK's dsyevr (every pair, or the lowest
// few) or dsyevd (every pair), each called one way only, or every pair by
// the driver the spectrum chooses.
//
// The choice by the spectrum (Driver::by_spectrum, every pair): dsyevr's
// own steps are taken one by one (dsytrd with dsyevr's workspace, dstemr,
// dormtr with dsyevr's), so an input that stays on MRRR keeps dsyevr's
// bits; between the reduction and dstemr, dsterf gives the tridiagonal
// form's eigenvalues (O(n^2), a copy of d and e) and when at least a
// quarter of them lie within kLevelWidth of the largest magnitude of a
// neighbour (a symmetric assembly's repeated levels: an icosahedral shell
// has nearly all its eigenvalues in levels of 3, 4 and 5) the vectors come
// from dstedc (divide and conquer, which deflates a repeated level at once,
// where MRRR works through it cluster by cluster on one thread) and the
// same dormtr. The test reads only the matrix, so the same matrix always
// takes the same path: the bits never follow threads or timing. Compact
// assemblies have no such levels (their eigenvalues within 1e-8 of the
// scale of each other are the rigid modes alone) and stay on dsyevr's bits.
//
// What fixes the bits, beyond the LAPACK build and the CPU it picks its
// kernels for: the lower triangle (uplo 'L'), abstol 0, the optimal
// workspace from LAPACK's own query (dsytrd's blocking depends on the
// workspace it is given), and OpenBLAS on one thread for the whole call
// (its threaded level-2 and level-3 kernels split their sums by the thread
// count, and dsyevr's eigenpairs of a 228 x 228 Hessian already differ in
// their last bits between one and two threads). Every eigenpair uses range
// 'A'; a proper subset range 'I' (bisection and inverse iteration in
// LAPACK), which rounds differently, so the hosts pass the same count for
// the same request.
//
// The largest eigenvalue alone (the scale a subset's zero modes are judged
// against) is no LAPACK call: a second dsyevr would reduce the matrix to
// tridiagonal form again and double a subset's cost. It is the Lanczos of
// extreme_lanczos.hpp, one product with the lower triangle a step.
#include "symmetric_eigen.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/status.hpp"
#include "extreme_lanczos.hpp"
#include "sign_rule.hpp"
#include "common/blas_threads.hpp"

extern "C" {
// The Fortran ABI with the hidden lengths of the character arguments.
void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a,
             const int *lda, const double *vl, const double *vu, const int *il, const int *iu,
             const double *abstol, int *m, double *w, double *z, const int *ldz, int *isuppz,
             double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t jobz_length, std::size_t range_length, std::size_t uplo_length);
void dsytrd_(const char *uplo, const int *n, double *a, const int *lda, double *d, double *e,
             double *tau, double *work, const int *lwork, int *info, std::size_t uplo_length);
void dsterf_(const int *n, double *d, double *e, int *info);
void dstemr_(const char *jobz, const char *range, const int *n, double *d, double *e,
             const double *vl, const double *vu, const int *il, const int *iu, int *m, double *w,
             double *z, const int *ldz, const int *nzc, int *isuppz, int *tryrac, double *work,
             const int *lwork, int *iwork, const int *liwork, int *info, std::size_t jobz_length,
             std::size_t range_length);
void dstedc_(const char *compz, const int *n, double *d, double *e, double *z, const int *ldz,
             double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t compz_length);
void dormtr_(const char *side, const char *uplo, const char *trans, const int *m, const int *n,
             const double *a, const int *lda, const double *tau, double *c, const int *ldc,
             double *work, const int *lwork, int *info, std::size_t side_length,
             std::size_t uplo_length, std::size_t trans_length);
double dlansy_(const char *norm, const char *uplo, const int *n, const double *a, const int *lda,
               double *work, std::size_t norm_length, std::size_t uplo_length);
double dlamch_(const char *cmach, std::size_t cmach_length);
void dsyevd_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda,
             double *w, double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t jobz_length, std::size_t uplo_length);
}

namespace tolvanex::models::modes {
namespace {

using ll = long long;

// The largest eigenvalue of a dense matrix is the sparse path's estimator
// stopped by its refined rule from the start: it is asked for before the
// subset's eigenvalues exist, so whether they lie near the zero-mode
// threshold cannot be known yet, and the refined run costs a few dozen
// products with the matrix, a few per cent of the subset's own reduction.
inline constexpr lanczos::Stop kLargestStop = lanczos::kRefined;

void check_order(int64_t n) {
  if (n < 1 || n > INT_MAX)
    throw Error(TVM_BAD_ARGUMENT, "n: an order from 1 to %d is expected, got %lld", INT_MAX,
                static_cast<ll>(n));
}

// NaN or inf makes LAPACK's iterations run without end or answer noise.
void check_finite(int64_t n, const double *matrix) {
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i)
      if (!std::isfinite(matrix[i + j * n]))
        throw Error(TVM_BAD_ARGUMENT, "matrix: element (%lld, %lld) is %g, not finite",
                    static_cast<ll>(i), static_cast<ll>(j), matrix[i + j * n]);
}

void check(const EigenRequest &r) {
  check_order(r.n);
  if (r.matrix == nullptr || r.values == nullptr || r.vectors == nullptr)
    throw Error(TVM_BAD_ARGUMENT, "matrix, values, vectors: NULL");
  if (r.count < 1 || r.count > r.n)
    throw Error(TVM_BAD_ARGUMENT, "count: from 1 to n = %lld eigenpairs are expected, got %lld",
                static_cast<ll>(r.n), static_cast<ll>(r.count));
  if (r.driver == Driver::divide_and_conquer && r.count != r.n)
    throw Error(TVM_BAD_ARGUMENT,
                "count: dsyevd computes every eigenpair, so count must be n = %lld, got %lld",
                static_cast<ll>(r.n), static_cast<ll>(r.count));
  check_finite(r.n, r.matrix);
}

// LAPACK's workspace from its query, and dsyevr's copy of the values and
// its support list: what the call itself allocates (the matrix and the
// results are the caller's).
int64_t workspace_bytes(const EigenRequest &r, int lwork, int liwork) {
  const int64_t extra = r.driver == Driver::relatively_robust ? r.n * 8 + r.count * 8 : 0;
  return int64_t{lwork} * 8 + int64_t{liwork} * 4 + extra;
}

void failed(const char *driver, int info) {
  if (info < 0) throw Error(TVM_INTERNAL, "%s: argument %d rejected", driver, -info);
  throw Error(TVM_NUMERICAL, "%s did not converge (info %d)", driver, info);
}

void relatively_robust(const EigenRequest &r) {
  const int n = static_cast<int>(r.n);
  const int count = static_cast<int>(r.count);
  const bool every = count == n;
  const char *range = every ? "A" : "I";
  const double bound = 0.0, abstol = 0.0;
  const int first = 1, last = count;
  int found = 0, info = 0;
  std::vector<double> values(static_cast<std::size_t>(n));
  std::vector<int> support(2 * static_cast<std::size_t>(count));
  double work_size = 0.0;
  int iwork_size = 0;
  const int query = -1;
  dsyevr_("V", range, "L", &n, r.matrix, &n, &bound, &bound, &first, &last, &abstol, &found,
          values.data(), r.vectors, &n, support.data(), &work_size, &query, &iwork_size, &query,
          &info, 1, 1, 1);
  if (info != 0) failed("dsyevr", info);
  const int lwork = static_cast<int>(work_size);
  const int liwork = iwork_size;
  const int64_t workspace = workspace_bytes(r, lwork, liwork);
  if (r.run != nullptr) r.run->estimate(workspace);
  const Held held(r.run, workspace);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevr_("V", range, "L", &n, r.matrix, &n, &bound, &bound, &first, &last, &abstol, &found,
          values.data(), r.vectors, &n, support.data(), work.data(), &lwork, iwork.data(),
          &liwork, &info, 1, 1, 1);
  if (info != 0) failed("dsyevr", info);
  if (found != count)
    throw Error(TVM_NUMERICAL, "dsyevr found %d of the %d lowest eigenpairs", found, count);
  std::memcpy(r.values, values.data(), sizeof(double) * static_cast<std::size_t>(count));
}

void divide_and_conquer(const EigenRequest &r) {
  const int n = static_cast<int>(r.n);
  int info = 0;
  double work_size = 0.0;
  int iwork_size = 0;
  const int query = -1;
  dsyevd_("V", "L", &n, r.matrix, &n, r.values, &work_size, &query, &iwork_size, &query, &info,
          1, 1);
  if (info != 0) failed("dsyevd", info);
  const int lwork = static_cast<int>(work_size);
  const int liwork = iwork_size;
  const int64_t workspace = workspace_bytes(r, lwork, liwork);
  if (r.run != nullptr) r.run->estimate(workspace);
  const Held held(r.run, workspace);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevd_("V", "L", &n, r.matrix, &n, r.values, work.data(), &lwork, iwork.data(), &liwork,
          &info, 1, 1);
  if (info != 0) failed("dsyevd", info);
  std::memcpy(r.vectors, r.matrix, sizeof(double) * static_cast<std::size_t>(r.n) *
                                       static_cast<std::size_t>(r.n));
}

// Memory the call holds, accounted without an estimate of its own.
class Holding {
 public:
  Holding(Run *run, int64_t bytes) : run_(run), bytes_(bytes) {
    if (run_ != nullptr) run_->hold(bytes_);
  }
  Holding(const Holding &) = delete;
  Holding &operator=(const Holding &) = delete;
  ~Holding() {
    if (run_ != nullptr) run_->release(bytes_);
  }

 private:
  Run *run_;
  int64_t bytes_;
};

// Whether dsyevr would scale the matrix first (its norm outside [rmin,
// rmax], LAPACK's own bounds): the steps below repeat the unscaled path
// only, so such a matrix goes to dsyevr itself.
bool dsyevr_scales(int n, const double *a) {
  const double safe_minimum = dlamch_("S", 1), precision = dlamch_("P", 1);
  const double small = safe_minimum / precision, big = 1.0 / small;
  const double rmin = std::sqrt(small);
  const double rmax = std::fmin(std::sqrt(big), 1.0 / std::sqrt(std::sqrt(safe_minimum)));
  double unused = 0.0;
  const double norm = dlansy_("M", "L", &n, a, &n, &unused, 1, 1);
  return (norm > 0.0 && norm < rmin) || norm > rmax;
}

// A spectrum of repeated levels: at least a quarter of the eigenvalues
// (ascending) lie within kLevelWidth of the largest magnitude of a
// neighbour. Rounding splits a level far less (dsterf's eigenvalues are
// exact to a few n * 1e-16 of the scale), and a compact network's nearest
// eigenvalues lie about 1e-5 of the scale apart at 3,000 residues.
inline constexpr double kLevelWidth = 1e-8;

bool repeated_levels(int n, const double *ascending) {
  const double scale = std::fmax(std::fabs(ascending[0]), std::fabs(ascending[n - 1]));
  if (!(scale > 0.0)) return false;
  const double width = kLevelWidth * scale;
  int64_t shared = 0;
  for (int i = 0; i < n; ++i) {
    const bool below = i > 0 && ascending[i] - ascending[i - 1] <= width;
    const bool above = i + 1 < n && ascending[i + 1] - ascending[i] <= width;
    shared += below || above ? 1 : 0;
  }
  return 4 * shared >= int64_t{n};
}

// dstedc's workspace for the vectors of a tridiagonal matrix (compz 'I').
void divide_workspace(int n, int &lwork, int &liwork) {
  double work_size = 0.0;
  int iwork_size = 0, info = 0;
  const int query = -1;
  double dummy = 0.0;
  dstedc_("I", &n, &dummy, &dummy, &dummy, &n, &work_size, &query, &iwork_size, &query, &info, 1);
  if (info != 0) failed("dstedc", info);
  lwork = static_cast<int>(work_size);
  liwork = iwork_size;
}

// The eigenvectors of the tridiagonal (d, e) by divide and conquer, then
// back to the matrix's basis by the reflectors of dsytrd (a, tau): dsyevd's
// two steps on dsyevr's reduction. d becomes the eigenvalues, ascending.
void divide_tridiagonal(const EigenRequest &r, double *d, double *e, const double *tau,
                        int lwork, int liwork) {
  const int n = static_cast<int>(r.n);
  const Holding held(r.run, int64_t{lwork} * 8 + int64_t{liwork} * 4);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  int info = 0;
  dstedc_("I", &n, d, e, r.vectors, &n, work.data(), &lwork, iwork.data(), &liwork, &info, 1);
  if (info != 0) failed("dstedc", info);
  dormtr_("L", "L", "N", &n, &n, r.matrix, &n, tau, r.vectors, &n, work.data(), &lwork, &info, 1,
          1, 1);
  if (info != 0) failed("dormtr", info);
  std::memcpy(r.values, d, sizeof(double) * static_cast<std::size_t>(n));
}

// dsyevr's closing sort of the eigenpairs (a selection sort that swaps
// only what is out of order; dstemr's values are ascending already).
void sort_pairs(int n, double *values, double *vectors) {
  for (int j = 0; j + 1 < n; ++j) {
    int smallest = -1;
    double value = values[j];
    for (int k = j + 1; k < n; ++k)
      if (values[k] < value) {
        smallest = k;
        value = values[k];
      }
    if (smallest < 0) continue;
    values[smallest] = values[j];
    values[j] = value;
    double *a = vectors + static_cast<std::size_t>(j) * n;
    double *b = vectors + static_cast<std::size_t>(smallest) * n;
    for (int i = 0; i < n; ++i) std::swap(a[i], b[i]);
  }
}

// Every eigenpair, the driver chosen by the spectrum (the file's heading):
// dsyevr's workspace and its layout (tau, d, e, the copies of d and e, then
// dsytrd's and dstemr's work), so the MRRR path has dsyevr's bits.
void by_spectrum(const EigenRequest &r) {
  const int n = static_cast<int>(r.n);
  if (n == 1 || dsyevr_scales(n, r.matrix)) {
    relatively_robust(r);
    return;
  }
  const double bound = 0.0;
  const int first = 1, last = n, query = -1;
  int found = 0, info = 0, iwork_size = 0;
  double work_size = 0.0;
  std::vector<int> support(2 * static_cast<std::size_t>(n));
  dsyevr_("V", "A", "L", &n, r.matrix, &n, &bound, &bound, &first, &last, &bound, &found,
          r.values, r.vectors, &n, support.data(), &work_size, &query, &iwork_size, &query, &info,
          1, 1, 1);
  if (info != 0) failed("dsyevr", info);
  const int lwork = static_cast<int>(work_size), liwork = iwork_size;
  int divide_lwork = 0, divide_liwork = 0;
  divide_workspace(n, divide_lwork, divide_liwork);
  const int64_t own = workspace_bytes(r, lwork, liwork);
  if (r.run != nullptr)
    r.run->estimate(own + int64_t{divide_lwork} * 8 + int64_t{divide_liwork} * 4);
  const Holding held(r.run, own);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  double *tau = work.data(), *d = tau + n, *e = d + n, *dd = e + n, *ee = dd + n, *wk = ee + n;
  const int reduce_lwork = lwork - 5 * n;
  dsytrd_("L", &n, r.matrix, &n, d, e, tau, wk, &reduce_lwork, &info, 1);
  if (info != 0) failed("dsytrd", info);
  std::memcpy(dd, d, sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(ee, e, sizeof(double) * static_cast<std::size_t>(n - 1));
  dsterf_(&n, dd, ee, &info);
  if (info == 0 && !repeated_levels(n, dd)) {
    std::memcpy(dd, d, sizeof(double) * static_cast<std::size_t>(n));
    std::memcpy(ee, e, sizeof(double) * static_cast<std::size_t>(n - 1));
    int tryrac = 1;  // abstol 0 is below 2 n eps: dsyevr asks for high relative accuracy
    dstemr_("V", "A", &n, dd, ee, &bound, &bound, &first, &last, &found, r.values, r.vectors, &n,
            &n, support.data(), &tryrac, wk, &lwork, iwork.data(), &liwork, &info, 1, 1);
    if (info == 0) {
      const int apply_lwork = lwork - 2 * n;
      dormtr_("L", "L", "N", &n, &found, r.matrix, &n, tau, r.vectors, &n, e, &apply_lwork, &info,
              1, 1, 1);
      if (info != 0) failed("dormtr", info);
      sort_pairs(n, r.values, r.vectors);
      return;
    }
    // dstemr gave up (where dsyevr would turn to bisection and inverse
    // iteration): divide and conquer on the intact d and e instead.
  }
  divide_tridiagonal(r, d, e, tau, divide_lwork, divide_liwork);
}

// y = A x from the lower triangle of A alone (column-major), in one fixed
// order: column by column, each column's part below the diagonal both added
// into y below j and summed into y_j in four interleaved partial sums
// (index j + 1 + r with r mod 4 picking the sum), joined as (s0 + s1) +
// (s2 + s3). The four sums keep the adds from waiting on each other; the
// order depends on n alone, so the bits do not follow any thread count.
void lower_symmetric_product(int64_t n, const double *a, const double *x, double *y) {
  for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
  for (int64_t j = 0; j < n; ++j) {
    const double *column = a + j * n;
    const double xj = x[j];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int64_t i = j + 1;
    for (; i + 3 < n; i += 4) {
      y[i] += column[i] * xj;
      y[i + 1] += column[i + 1] * xj;
      y[i + 2] += column[i + 2] * xj;
      y[i + 3] += column[i + 3] * xj;
      s0 += column[i] * x[i];
      s1 += column[i + 1] * x[i + 1];
      s2 += column[i + 2] * x[i + 2];
      s3 += column[i + 3] * x[i + 3];
    }
    for (int64_t r = 0; i < n; ++i, ++r) {
      y[i] += column[i] * xj;
      (r == 0 ? s0 : r == 1 ? s1 : s2) += column[i] * x[i];
    }
    y[j] += column[j] * xj + ((s0 + s1) + (s2 + s3));
  }
}

}  // namespace

double largest_eigenvalue(int64_t n, const double *matrix) {
  check_order(n);
  if (matrix == nullptr) throw Error(TVM_BAD_ARGUMENT, "matrix: NULL");
  check_finite(n, matrix);
  const lanczos::Ritz ritz = lanczos::largest_ritz(
      n, n, [&](const double *x, double *y) { lower_symmetric_product(n, matrix, x, y); },
      [](double *) {}, kLargestStop);
  return ritz.values.empty() ? 0.0 : ritz.values.front();
}

void symmetric_eigen(const EigenRequest &request) {
  check(request);
  {
    const BlasThreads one(request.run == nullptr || request.run->blas_single() ? 1 : 0);
    if (request.driver == Driver::divide_and_conquer)
      divide_and_conquer(request);
    else if (request.driver == Driver::by_spectrum && request.count == request.n)
      by_spectrum(request);
    else
      relatively_robust(request);
  }
  fix_signs(request.n, request.count, request.vectors);
}

}  // namespace tolvanex::models::modes
