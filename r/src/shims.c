/* .Call shims: the routines write straight into matrices allocated here and
 * read R's own vectors, so nothing is copied on the way in or out.
 *
 * The R functions validate their arguments and name them in their errors;
 * the shims check again what memory safety rests on (types, lengths, index
 * range), because the routines trust the sizes they are given.
 */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include "tolvanex.h"

/* An N x N output whose diagonal the routine never writes: zero it, and only
 * it, so the matrix is fully defined without a second pass over N x N. */
static SEXP alloc_zero_diagonal(R_xlen_t n) {
  SEXP m = PROTECT(allocMatrix(REALSXP, (int)n, (int)n));
  double *p = REAL(m);
  for (R_xlen_t i = 0; i < n; ++i) p[i + i * n] = 0.0;
  UNPROTECT(1);
  return m;
}

static void require_double_square(SEXP m, R_xlen_t n, const char *name) {
  if (TYPEOF(m) != REALSXP || XLENGTH(m) != n * n)
    error("%s: a double %lld x %lld matrix is expected", name, (long long)n, (long long)n);
}

SEXP tv_contact_network(SEXP coords, SEXP sq_cutoff) {
  if (TYPEOF(coords) != REALSXP || !isMatrix(coords) || ncols(coords) != 3)
    error("coords: an N x 3 double matrix is expected");
  if (TYPEOF(sq_cutoff) != REALSXP || XLENGTH(sq_cutoff) != 1)
    error("cutoff: one number is expected");
  const R_xlen_t n = nrows(coords);
  const double *x = REAL(coords);
  const int32_t node_count = (int32_t)n;
  const double cut = REAL(sq_cutoff)[0];

  const char *names[] = {"contacts", "diff_x", "diff_y", "diff_z", "sq_dist", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP contacts = allocMatrix(INTSXP, (int)n, (int)n);
  SET_VECTOR_ELT(out, 0, contacts);
  /* The map is written at contacts only: it starts zeroed. */
  memset(INTEGER(contacts), 0, sizeof(int) * (size_t)(n * n));
  for (int k = 1; k <= 4; ++k) SET_VECTOR_ELT(out, k, alloc_zero_diagonal(n));

  contactDist(INTEGER(contacts), REAL(VECTOR_ELT(out, 1)), REAL(VECTOR_ELT(out, 2)),
              REAL(VECTOR_ELT(out, 3)), REAL(VECTOR_ELT(out, 4)), &node_count, &cut, x,
              x + n, x + 2 * n);
  UNPROTECT(1);
  return out;
}

SEXP tv_hessian(SEXP contacts, SEXP springs, SEXP diff_x, SEXP diff_y, SEXP diff_z,
                SEXP sq_dist) {
  if (TYPEOF(contacts) != INTSXP || !isMatrix(contacts) || nrows(contacts) != ncols(contacts))
    error("network$contacts: a square integer matrix is expected");
  const R_xlen_t n = nrows(contacts);
  if (3 * n > INT_MAX) error("network: %lld nodes are too many for a 3N x 3N matrix", (long long)n);
  require_double_square(diff_x, n, "network$diff_x");
  require_double_square(diff_y, n, "network$diff_y");
  require_double_square(diff_z, n, "network$diff_z");
  require_double_square(sq_dist, n, "network$sq_dist");

  /* One spring constant for every pair: the routine reads an N x N matrix,
   * so it is spread over one that lives until the call returns. */
  const double *spring_matrix;
  if (TYPEOF(springs) == REALSXP && XLENGTH(springs) == 1) {
    double *spread = (double *)R_alloc((size_t)(n * n) > 0 ? (size_t)(n * n) : 1, sizeof(double));
    const double g = REAL(springs)[0];
    for (R_xlen_t k = 0; k < n * n; ++k) spread[k] = g;
    spring_matrix = spread;
  } else {
    require_double_square(springs, n, "springs");
    spring_matrix = REAL(springs);
  }

  SEXP hessian = PROTECT(allocMatrix(REALSXP, (int)(3 * n), (int)(3 * n)));
  /* Diagonal blocks are added to and only contacts' blocks assigned. */
  memset(REAL(hessian), 0, sizeof(double) * (size_t)(9 * n * n));
  const int32_t node_count = (int32_t)n;
  buildHess(&node_count, INTEGER(contacts), REAL(hessian), spring_matrix, REAL(diff_x),
            REAL(diff_y), REAL(diff_z), REAL(sq_dist));
  UNPROTECT(1);
  return hessian;
}

/* The pseudo-inverse: R's own eigenvectors and eigenvalues are handed to
 * invHess, and the n x n output is allocated once and zeroed (the routine
 * adds into it). The routine marks a bad skip count or a used mode number
 * outside 1..n by setting the whole output to NaN; a NaN first element is
 * therefore told apart here, after the fact, from the NaN a zero or NaN
 * eigenvalue gives, so that a valid call pays for no extra pass. */
SEXP tv_pseudo_inverse(SEXP vectors, SEXP eigenvalues, SEXP modes, SEXP skip, SEXP right) {
  if (TYPEOF(vectors) != REALSXP || !isMatrix(vectors) || nrows(vectors) != ncols(vectors))
    error("vectors: a square double matrix is expected");
  const R_xlen_t n = nrows(vectors);
  require_double_square(right, n, "right");
  if (TYPEOF(eigenvalues) != REALSXP || XLENGTH(eigenvalues) != n)
    error("eigenvalues: %lld doubles are expected", (long long)n);
  if (TYPEOF(modes) != INTSXP || XLENGTH(modes) != n)
    error("modes: %lld integers are expected", (long long)n);
  if (TYPEOF(skip) != INTSXP || XLENGTH(skip) != 1 || INTEGER(skip)[0] == NA_INTEGER)
    error("skip: one integer is expected");

  SEXP pinv = PROTECT(allocMatrix(REALSXP, (int)n, (int)n));
  memset(REAL(pinv), 0, sizeof(double) * (size_t)(n * n));
  const int32_t order = (int32_t)n, skip_count = INTEGER(skip)[0];
  invHess(&order, REAL(pinv), REAL(vectors), INTEGER(modes), REAL(eigenvalues), &skip_count,
          REAL(right));
  if (n > 0 && skip_count < n && ISNAN(REAL(pinv)[0])) {
    if (skip_count < 0) errorcall(R_NilValue, "skip: must be at least 0, got %d", skip_count);
    const int *m = INTEGER(modes);
    for (R_xlen_t k = skip_count; k < n; ++k) {
      if (m[k] == NA_INTEGER)
        errorcall(R_NilValue, "modes: mode numbers must lie in 1..%lld; position %lld is NA",
                  (long long)n, (long long)(k + 1));
      if (m[k] < 1 || m[k] > n)
        errorcall(R_NilValue, "modes: mode numbers must lie in 1..%lld; position %lld holds %d",
                  (long long)n, (long long)(k + 1), m[k]);
    }
  }
  UNPROTECT(1);
  return pinv;
}

SEXP tv_pair_term(SEXP row, SEXP col, SEXP flat_index, SEXP weight, SEXP values,
                  SEXP factors, SEXP flag) {
  const int r = asInteger(row), c = asInteger(col), flat = asInteger(flat_index);
  const int f = asInteger(flag);
  if (r == NA_INTEGER || c == NA_INTEGER || flat == NA_INTEGER || f == NA_INTEGER)
    error("pair_term: row, col and flag must be integers");
  if (TYPEOF(values) != REALSXP || TYPEOF(factors) != REALSXP ||
      XLENGTH(factors) != XLENGTH(values))
    error("values, factors: double matrices of one size are expected");
  if (flat < 0 || flat >= XLENGTH(values)) error("row, col: outside the matrices");
  return ScalarReal(MIJ(r, c, flat, asReal(weight), REAL(values), REAL(factors), f));
}

/* The kernel paths compiled into this build: "avx2" when the AVX2 kernels
 * are present and this CPU runs them (the entries still honour
 * TOLVANEX_ISA=baseline at each call), else "baseline". The probe is the
 * library's (isa.cpp). */
const char *tv_isa_name(void);

SEXP tv_isa(void) { return mkString(tv_isa_name()); }
