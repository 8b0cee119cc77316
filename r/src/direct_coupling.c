/* .Call shims of the companion's direct-coupling functions (sequence
 * weights, mean-field direct information, OMES, SCA): the same C entry
 * points the Python package calls, so the same codes give the same bits.
 *
 * Each shim returns list(code, message, value); the R wrappers turn a
 * non-zero code into one stop() line. OpenBLAS rounds its Cholesky routines
 * differently for different thread counts, so the mean-field shim runs them
 * on `lapack_threads` OpenBLAS threads (one by default, as in Python),
 * found by name at run time and restored afterwards; another LAPACK is
 * used as it is.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>

#include <R.h>
#include <Rinternals.h>

#include "tolvanex_models.h"

static SEXP result(int code, const tvm_status *status, SEXP value) {
  const char *names[] = {"code", "message", "value", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger(code));
  SET_VECTOR_ELT(out, 1, mkString(code == TVM_OK ? "" : status->message));
  SET_VECTOR_ELT(out, 2, value);
  UNPROTECT(1);
  return out;
}

SEXP tv_sequence_weights(SEXP codes, SEXP q, SEXP threshold, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  SEXP weights = PROTECT(allocVector(REALSXP, nrow));
  double meff = 0.0;
  tvm_status status;
  int code = tvm_sequence_weights(INTEGER(codes), nrow, ncol, asInteger(q), asReal(threshold),
                                  asInteger(threads), REAL(weights), &meff, &status);
  const char *names[] = {"weights", "meff", ""};
  SEXP value = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(value, 0, weights);
  SET_VECTOR_ELT(value, 1, ScalarReal(meff));
  SEXP out = result(code, &status, value);
  UNPROTECT(2);
  return out;
}

SEXP tv_mean_field_memory(SEXP nrow, SEXP ncol, SEXP q) {
  double bytes = 0.0;
  tvm_status status;
  int code = tvm_mean_field_memory((int64_t)asReal(nrow), (int64_t)asReal(ncol), asInteger(q),
                                   &bytes, &status);
  return result(code, &status, ScalarReal(bytes));
}

typedef int (*get_threads_fn)(void);
typedef void (*set_threads_fn)(int);

SEXP tv_direct_information(SEXP codes, SEXP q, SEXP reference, SEXP weights, SEXP pseudocount,
                           SEXP threads, SEXP lapack_threads, SEXP memory_limit) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  SEXP di = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  get_threads_fn get = NULL;
  set_threads_fn set = NULL;
  /* POSIX's way to take a function from dlsym without a cast ISO C forbids. */
  *(void **)(&get) = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
  *(void **)(&set) = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
  int before = (get != NULL && set != NULL) ? get() : -1;
  const int wanted = asInteger(lapack_threads);
  if (before > 0) set(wanted == -1 ? (int)tvm_available_cores() : wanted);
  tvm_status status;
  int code = tvm_mean_field_di(INTEGER(codes), nrow, ncol, asInteger(q), asInteger(reference),
                               REAL(weights), asReal(pseudocount), asInteger(threads),
                               (int64_t)asReal(memory_limit), NULL, NULL, REAL(di), &status);
  if (before > 0) set(before);
  SEXP out = result(code, &status, di);
  UNPROTECT(1);
  return out;
}

SEXP tv_omes(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  SEXP out_matrix = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  tvm_status status;
  int code = tvm_omes(INTEGER(codes), nrow, ncol, asInteger(q), asInteger(ncodes),
                      isNull(shares) ? NULL : REAL(shares), asInteger(threads), NULL, NULL,
                      REAL(out_matrix), &status);
  SEXP out = result(code, &status, out_matrix);
  UNPROTECT(1);
  return out;
}

SEXP tv_sca(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP background, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  SEXP out_matrix = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  tvm_status status;
  int code = tvm_sca(INTEGER(codes), nrow, ncol, asInteger(q), asInteger(ncodes),
                     isNull(shares) ? NULL : REAL(shares), REAL(background), asInteger(threads),
                     NULL, NULL, REAL(out_matrix), &status);
  SEXP out = result(code, &status, out_matrix);
  UNPROTECT(1);
  return out;
}
