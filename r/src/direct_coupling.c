/* .Call shims of the companion's direct-coupling functions (sequence
 * weights, mean-field direct information, OMES, SCA): the same C entry
 * points the Python package calls, so the same codes give the same bits.
 *
 * Each shim builds its run context with tv_context_from and returns the
 * value, or a tolvanex_failure list (tv_failure) that R's .tv_check turns
 * into the condition of its kind. The weights, OMES and SCA run without a
 * memory limit, as they always have in R; direct information takes R's.
 *
 * OpenBLAS rounds its Cholesky routines differently for different thread
 * counts. One thread (lapack_threads 1, the default) is the library's own
 * policy (TVM_BLAS_SINGLE); another count is R's choice, set here around
 * the call (found by name at run time, restored afterwards) with the
 * context leaving OpenBLAS as it is (TVM_BLAS_HOST).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

/* A context on `threads` threads without a memory limit. */
static void unlimited(tvm_context *context, SEXP threads) {
  tv_context_from(context, threads, R_NilValue);
  context->memory_limit = 0;
}

SEXP tv_sequence_weights(SEXP codes, SEXP q, SEXP threshold, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  tvm_context context;
  unlimited(&context, threads);
  SEXP weights = PROTECT(allocVector(REALSXP, nrow));
  double meff = 0.0;
  if (tvm_dca_sequence_weights(INTEGER(codes), nrow, ncol, asInteger(q), asReal(threshold),
                               REAL(weights), &meff, &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  const char *names[] = {"weights", "meff", ""};
  SEXP value = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(value, 0, weights);
  SET_VECTOR_ELT(value, 1, ScalarReal(meff));
  UNPROTECT(2);
  return value;
}

SEXP tv_mean_field_memory(SEXP nrow, SEXP ncol, SEXP q) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  int64_t bytes = 0;
  if (tvm_dca_mean_field_memory((int64_t)asReal(nrow), (int64_t)asReal(ncol), asInteger(q),
                                &bytes, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal((double)bytes);
}

typedef int (*get_threads_fn)(void);
typedef void (*set_threads_fn)(int);

SEXP tv_direct_information(SEXP codes, SEXP q, SEXP reference, SEXP weights, SEXP pseudocount,
                           SEXP threads, SEXP lapack_threads, SEXP memory_limit) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  tvm_context context;
  tv_context_from(&context, threads, memory_limit);
  const int wanted = asInteger(lapack_threads);
  get_threads_fn get = NULL;
  set_threads_fn set = NULL;
  int before = -1;
  if (wanted != 1) {
    context.blas = TVM_BLAS_HOST;
    /* POSIX's way to take a function from dlsym without a cast ISO C forbids. */
    *(void **)(&get) = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    *(void **)(&set) = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    before = (get != NULL && set != NULL) ? get() : -1;
    if (before > 0) set(wanted == -1 ? (int)tvm_available_cores() : wanted);
  }
  SEXP di = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  const int code = tvm_dca_mean_field_di(INTEGER(codes), nrow, ncol, asInteger(q),
                                         asInteger(reference), REAL(weights), asReal(pseudocount),
                                         REAL(di), &context);
  if (before > 0) set(before);
  UNPROTECT(1);
  return code == TVM_OK ? di : tv_failure(&context, NULL, 0);
}

SEXP tv_omes(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  tvm_context context;
  unlimited(&context, threads);
  SEXP out = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  const int code = tvm_dca_omes(INTEGER(codes), nrow, ncol, asInteger(q), asInteger(ncodes),
                                isNull(shares) ? NULL : REAL(shares), REAL(out), &context);
  UNPROTECT(1);
  return code == TVM_OK ? out : tv_failure(&context, NULL, 0);
}

SEXP tv_sca(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP background, SEXP threads) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  tvm_context context;
  unlimited(&context, threads);
  SEXP out = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  const int code = tvm_dca_sca(INTEGER(codes), nrow, ncol, asInteger(q), asInteger(ncodes),
                               isNull(shares) ? NULL : REAL(shares), REAL(background), REAL(out),
                               &context);
  UNPROTECT(1);
  return code == TVM_OK ? out : tv_failure(&context, NULL, 0);
}
