/* .Call shim of the companion's pseudo-likelihood fit: the C entry point
 * the Python package calls, so the same codes give the same bits. The run
 * context comes from tv_context_from (memory_limit NA: the library's budget
 * rule); a failure is returned as tv_failure's list, for R's .tv_check. The
 * scores and fields are R's own memory, written by the library directly. */
#include <stdint.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

SEXP tv_plm_fit(SEXP codes, SEXP q, SEXP weights, SEXP lambda_h, SEXP lambda_j,
                SEXP tolerance, SEXP max_iterations, SEXP history, SEXP gap, SEXP threads,
                SEXP memory_limit) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  const int states = asInteger(q);
  tvm_context context;
  tv_context_from(&context, threads, memory_limit);
  SEXP scores = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  SEXP fields = PROTECT(allocMatrix(REALSXP, states, (int)ncol));
  double objective = 0.0, gradient_norm = 0.0;
  int32_t iterations = 0, converged = 0;
  if (tvm_plm_fit(INTEGER(codes), nrow, ncol, states, REAL(weights), asReal(lambda_h),
                  asReal(lambda_j), asReal(tolerance), asInteger(max_iterations),
                  asInteger(history), asInteger(gap), REAL(scores), REAL(fields), NULL,
                  &objective, &gradient_norm, &iterations, &converged, &context) != TVM_OK) {
    UNPROTECT(2);
    return tv_failure(&context, NULL, 0);
  }
  const char *names[] = {"scores", "fields", "objective", "gradient_norm", "iterations",
                         "converged", ""};
  SEXP value = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(value, 0, scores);
  SET_VECTOR_ELT(value, 1, fields);
  SET_VECTOR_ELT(value, 2, ScalarReal(objective));
  SET_VECTOR_ELT(value, 3, ScalarReal(gradient_norm));
  SET_VECTOR_ELT(value, 4, ScalarInteger(iterations));
  SET_VECTOR_ELT(value, 5, ScalarLogical(converged));
  UNPROTECT(3);
  return value;
}

/* The asymmetric fit (each column's conditional on its own): the same
 * arguments less the couplings; objective the columns' sum, iterations the
 * most any column took, converged whether every column met the tolerance. */
SEXP tv_plm_fit_asymmetric(SEXP codes, SEXP q, SEXP weights, SEXP lambda_h, SEXP lambda_j,
                           SEXP tolerance, SEXP max_iterations, SEXP history, SEXP gap,
                           SEXP threads, SEXP memory_limit) {
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  const int states = asInteger(q);
  tvm_context context;
  tv_context_from(&context, threads, memory_limit);
  SEXP scores = PROTECT(allocMatrix(REALSXP, (int)ncol, (int)ncol));
  SEXP fields = PROTECT(allocMatrix(REALSXP, states, (int)ncol));
  double objective = 0.0, gradient_norm = 0.0;
  int32_t iterations = 0, converged = 0;
  if (tvm_plm_fit_asymmetric(INTEGER(codes), nrow, ncol, states, REAL(weights), asReal(lambda_h),
                             asReal(lambda_j), asReal(tolerance), asInteger(max_iterations),
                             asInteger(history), asInteger(gap), REAL(scores), REAL(fields),
                             &objective, &gradient_norm, &iterations, &converged,
                             &context) != TVM_OK) {
    UNPROTECT(2);
    return tv_failure(&context, NULL, 0);
  }
  const char *names[] = {"scores", "fields", "objective", "gradient_norm", "iterations",
                         "converged", ""};
  SEXP value = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(value, 0, scores);
  SET_VECTOR_ELT(value, 1, fields);
  SET_VECTOR_ELT(value, 2, ScalarReal(objective));
  SET_VECTOR_ELT(value, 3, ScalarReal(gradient_norm));
  SET_VECTOR_ELT(value, 4, ScalarInteger(iterations));
  SET_VECTOR_ELT(value, 5, ScalarLogical(converged == ncol));
  UNPROTECT(3);
  return value;
}
