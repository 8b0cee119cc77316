/* .Call shims of the normal modes: the companion's dense symmetric
 * eigendecomposition (tvm_eigen_symmetric in tolvanex_models.h), the call the
 * Python package makes, so one Hessian gives the same eigenpairs, to the bit,
 * in both hosts; and the numbers of an NMD file as Python's repr() writes
 * them, so one result gives the same file in both hosts.
 *
 * The matrix is copied (the library uses it as LAPACK's workspace); a failure
 * of the library is returned, not raised: tv_failure's list (context.h),
 * which the R function signals with .tv_check.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

/* list(values, vectors, largest): the `count` lowest eigenpairs, ascending,
 * each vector with its component of largest magnitude positive; with
 * `largest` TRUE also the largest eigenvalue (tvm_eigen_largest,
 * on the same copy before the eigenpairs: it only reads the matrix), else
 * NA. */
SEXP tv_symmetric_eigen(SEXP matrix, SEXP count, SEXP driver, SEXP largest) {
  if (TYPEOF(matrix) != REALSXP || !isMatrix(matrix) || nrows(matrix) != ncols(matrix))
    error("matrix: a square double matrix is expected");
  if (TYPEOF(count) != INTSXP || XLENGTH(count) != 1) error("count: one integer is expected");
  if (TYPEOF(driver) != INTSXP || XLENGTH(driver) != 1) error("driver: one integer is expected");
  if (TYPEOF(largest) != LGLSXP || XLENGTH(largest) != 1 || LOGICAL(largest)[0] == NA_LOGICAL)
    error("largest: TRUE or FALSE is expected");
  const int n = nrows(matrix);
  const int k = INTEGER(count)[0];
  if (n < 1 || k < 1 || k > n) error("count: from 1 to %d eigenpairs are expected, got %d", n, k);
  SEXP work = PROTECT(duplicate(matrix));
  SEXP values = PROTECT(allocVector(REALSXP, k));
  SEXP vectors = PROTECT(allocMatrix(REALSXP, n, k));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  double top = NA_REAL;
  int code = LOGICAL(largest)[0] ? tvm_eigen_largest(n, REAL(work), &top, &context) : TVM_OK;
  if (code == TVM_OK)
    code = tvm_eigen_symmetric(n, REAL(work), k, INTEGER(driver)[0], REAL(values),
                               REAL(vectors), &context);
  SEXP out;
  if (code != TVM_OK) {
    out = PROTECT(tv_failure(&context, NULL, 0));
  } else {
    const char *names[] = {"values", "vectors", "largest", ""};
    out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, values);
    SET_VECTOR_ELT(out, 1, vectors);
    SET_VECTOR_ELT(out, 2, ScalarReal(top));
  }
  UNPROTECT(4);
  return out;
}

/* The shortest text that reads back as the same double, as Python's repr():
 * 15 significant digits when they read back (they then are the shortest
 * digits), else 16, else 17, ".0" after a whole number in fixed notation.
 * The reading back is C's strtod, which rounds correctly; R's as.numeric()
 * does not always (it takes 0.05827593185678814 for 0.058275931856788143), and
 * a check with it wrote one digit too few, a number one unit in the last
 * place off. */
SEXP tv_shortest(SEXP values) {
  if (TYPEOF(values) != REALSXP) error("values: doubles are expected");
  const R_xlen_t n = XLENGTH(values);
  SEXP out = PROTECT(allocVector(STRSXP, n));
  char text[40];
  for (R_xlen_t k = 0; k < n; ++k) {
    const double v = REAL(values)[k];
    for (int digits = 15; digits <= 17; ++digits) {
      snprintf(text, sizeof text, "%.*g", digits, v);
      if (strtod(text, NULL) == v) break;
    }
    if (strpbrk(text, ".en") == NULL) strcat(text, ".0");
    SET_STRING_ELT(out, k, mkChar(text));
  }
  UNPROTECT(1);
  return out;
}
