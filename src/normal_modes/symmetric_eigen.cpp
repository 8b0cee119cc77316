// Dense symmetric eigenpairs: LAPACK's dsyevr (every pair, or the lowest
// few) or dsyevd (every pair), each called one way only.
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
#include "symmetric_eigen.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/status.hpp"
#include "sign_rule.hpp"
#include "sparse_network/blas.hpp"

extern "C" {
// The Fortran ABI with the hidden lengths of the character arguments.
void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a,
             const int *lda, const double *vl, const double *vu, const int *il, const int *iu,
             const double *abstol, int *m, double *w, double *z, const int *ldz, int *isuppz,
             double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t jobz_length, std::size_t range_length, std::size_t uplo_length);
void dsyevd_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda,
             double *w, double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t jobz_length, std::size_t uplo_length);
}

namespace tolvanex::models::modes {
namespace {

using ll = long long;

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
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevd_("V", "L", &n, r.matrix, &n, r.values, work.data(), &lwork, iwork.data(), &liwork,
          &info, 1, 1);
  if (info != 0) failed("dsyevd", info);
  std::memcpy(r.vectors, r.matrix, sizeof(double) * static_cast<std::size_t>(r.n) *
                                       static_cast<std::size_t>(r.n));
}

// dsyevr over the top eigenvalue alone (range 'I', il = iu = n, values
// only) of the upper triangle, after the lower one has been mirrored into
// it: LAPACK destroys only the triangle it reads and the diagonal, so with
// the diagonal put back the lower triangle is the caller's again, and no
// copy of the matrix is needed (at 3,000 residues the ANM's is 648 MB).
double top_of_mirror(int n, double *a) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<double> diagonal(size);
  for (std::size_t j = 0; j < size; ++j) {
    diagonal[j] = a[j + j * size];
    for (std::size_t i = j + 1; i < size; ++i) a[j + i * size] = a[i + j * size];
  }
  const double bound = 0.0, abstol = 0.0;
  const int one = 1;
  int found = 0, info = 0, support[2] = {0, 0};
  std::vector<double> values(size);
  double unused_vector = 0.0, work_size = 0.0;
  int iwork_size = 0;
  const int query = -1;
  dsyevr_("N", "I", "U", &n, a, &n, &bound, &bound, &n, &n, &abstol, &found, values.data(),
          &unused_vector, &one, support, &work_size, &query, &iwork_size, &query, &info, 1, 1, 1);
  if (info != 0) failed("dsyevr", info);
  const int lwork = static_cast<int>(work_size);
  const int liwork = iwork_size;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevr_("N", "I", "U", &n, a, &n, &bound, &bound, &n, &n, &abstol, &found, values.data(),
          &unused_vector, &one, support, work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1,
          1);
  for (std::size_t j = 0; j < size; ++j) a[j + j * size] = diagonal[j];
  if (info != 0) failed("dsyevr", info);
  if (found != 1) throw Error(TVM_NUMERICAL, "dsyevr found no largest eigenvalue");
  return values[0];
}

}  // namespace

double largest_eigenvalue(int64_t n, double *matrix) {
  check_order(n);
  if (matrix == nullptr) throw Error(TVM_BAD_ARGUMENT, "matrix: NULL");
  check_finite(n, matrix);
  const sparse::BlasThreads one(1);
  return top_of_mirror(static_cast<int>(n), matrix);
}

void symmetric_eigen(const EigenRequest &request) {
  check(request);
  {
    const sparse::BlasThreads one(1);
    if (request.driver == Driver::divide_and_conquer)
      divide_and_conquer(request);
    else
      relatively_robust(request);
  }
  fix_signs(request.n, request.count, request.vectors);
}

}  // namespace tolvanex::models::modes
