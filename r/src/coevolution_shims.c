/* .Call shims of the companion's coevolution functions (tvm_coev_*):
 * corrections, normalisations, filters, ranking and contact evaluation, the
 * same C entry points the Python package calls, so the same matrices give
 * the same bits. The library reads score matrices and coordinates
 * row-major; R holds them column-major, so the shims hand it the transpose
 * (and transpose the corrected matrix back). Codes are column-major in both.
 *
 * Each shim returns its value, or tv_failure's list for .tv_check. Indices
 * in and out are 1-based here, 0-based for the library.
 */
#include <stdint.h>
#include <string.h>

#include "context.h"

/* The transpose of an n x m column-major matrix of doubles: the row-major
   layout the library reads (R_alloc'd, freed when the call returns). */
static double *row_major(SEXP matrix) {
  const R_xlen_t rows = Rf_nrows(matrix), cols = Rf_ncols(matrix);
  const double *in = REAL(matrix);
  double *out = (double *)R_alloc((size_t)(rows * cols > 0 ? rows * cols : 1), sizeof(double));
  for (R_xlen_t i = 0; i < rows; ++i)
    for (R_xlen_t j = 0; j < cols; ++j) out[i * cols + j] = in[i + j * rows];
  return out;
}

static SEXP square_result(const double *row_major_out, int64_t n) {
  SEXP out = PROTECT(allocMatrix(REALSXP, (int)n, (int)n));
  double *o = REAL(out);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) o[i + j * n] = row_major_out[i * n + j];
  UNPROTECT(1);
  return out;
}

SEXP tv_coev_correct(SEXP scores, SEXP kind) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t n = Rf_nrows(scores);
  const double *s = row_major(scores);
  double *out = (double *)R_alloc((size_t)(n * n > 0 ? n * n : 1), sizeof(double));
  if (tvm_coev_correct(asInteger(kind), n, s, out, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return square_result(out, n);
}

SEXP tv_coev_normalise(SEXP scores, SEXP how, SEXP entropy) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t n = Rf_nrows(scores);
  const double *s = row_major(scores);
  double *out = (double *)R_alloc((size_t)(n * n > 0 ? n * n : 1), sizeof(double));
  if (tvm_coev_normalise(asInteger(how), n, s, entropy == R_NilValue ? NULL : REAL(entropy),
                         out, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return square_result(out, n);
}

typedef int (*filter_fn)(const int32_t *, int64_t, int64_t, int32_t, double, uint8_t *,
                         tvm_context *);

static SEXP filter(filter_fn fn, SEXP codes, SEXP residues, SEXP fraction, int by_row) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t nrow = Rf_nrows(codes), ncol = Rf_ncols(codes);
  const int64_t length = by_row ? nrow : ncol;
  uint8_t *keep = (uint8_t *)R_alloc((size_t)(length > 0 ? length : 1), 1);
  if (fn(INTEGER(codes), nrow, ncol, asInteger(residues), asReal(fraction), keep, &context) !=
      TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(LGLSXP, (R_xlen_t)length));
  for (int64_t k = 0; k < length; ++k) LOGICAL(out)[k] = keep[k] != 0;
  UNPROTECT(1);
  return out;
}

SEXP tv_coev_gap_filter(SEXP codes, SEXP residues, SEXP fraction) {
  return filter(tvm_coev_gap_filter, codes, residues, fraction, 1);
}

SEXP tv_coev_occupancy_filter(SEXP codes, SEXP residues, SEXP fraction) {
  return filter(tvm_coev_occupancy_filter, codes, residues, fraction, 0);
}

SEXP tv_coev_identity_filter(SEXP codes, SEXP residues, SEXP threshold) {
  return filter(tvm_coev_identity_filter, codes, residues, threshold, 1);
}

SEXP tv_coev_meff_is_low(SEXP meff) { return ScalarLogical(tvm_coev_meff_is_low(asReal(meff))); }

SEXP tv_coev_low_meff(void) { return ScalarReal(TVM_COEV_LOW_MEFF); }

/* numbers: NULL or n integers (NA for none); the pairs, 1-based, as an
   integer matrix of two columns. */
SEXP tv_coev_rank_pairs(SEXP scores, SEXP separation, SEXP numbers) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t n = Rf_nrows(scores);
  const double *s = row_major(scores);
  int64_t *nums = NULL;
  if (numbers != R_NilValue) {
    nums = (int64_t *)R_alloc((size_t)(n > 0 ? n : 1), sizeof(int64_t));
    for (int64_t k = 0; k < n; ++k) {
      const double v = REAL(numbers)[k];
      nums[k] = ISNAN(v) ? -1 : (int64_t)v;
    }
  }
  const int64_t capacity = n * (n - 1) / 2;
  int64_t *pairs = (int64_t *)R_alloc((size_t)(2 * capacity > 0 ? 2 * capacity : 1),
                                      sizeof(int64_t));
  int64_t count = 0;
  if (tvm_coev_rank_pairs(n, s, (int64_t)asReal(separation), nums, pairs, &count, &context) !=
      TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocMatrix(INTSXP, (int)count, 2));
  for (int64_t k = 0; k < count; ++k) {
    INTEGER(out)[k] = (int)(pairs[2 * k] + 1);
    INTEGER(out)[k + count] = (int)(pairs[2 * k + 1] + 1);
  }
  UNPROTECT(1);
  return out;
}

/* columns: the mapped alignment columns (1-based, ascending); numbers their
   residue numbers. A two-column integer matrix of 1-based columns. */
SEXP tv_coev_mapped_pairs(SEXP columns, SEXP numbers, SEXP separation) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t count = XLENGTH(columns);
  int64_t *c = (int64_t *)R_alloc((size_t)(count > 0 ? count : 1), sizeof(int64_t));
  int64_t *nums = (int64_t *)R_alloc((size_t)(count > 0 ? count : 1), sizeof(int64_t));
  for (int64_t k = 0; k < count; ++k) {
    c[k] = (int64_t)REAL(columns)[k];
    nums[k] = (int64_t)REAL(numbers)[k];
  }
  const int64_t capacity = count * (count - 1) / 2 > 0 ? count * (count - 1) / 2 : 1;
  int64_t *pi = (int64_t *)R_alloc((size_t)capacity, sizeof(int64_t));
  int64_t *pj = (int64_t *)R_alloc((size_t)capacity, sizeof(int64_t));
  int64_t found = 0;
  if (tvm_coev_mapped_pairs(count, c, nums, (int64_t)asReal(separation), pi, pj, &found,
                            &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocMatrix(INTSXP, (int)found, 2));
  for (int64_t k = 0; k < found; ++k) {
    INTEGER(out)[k] = (int)pi[k];
    INTEGER(out)[k + found] = (int)pj[k];
  }
  UNPROTECT(1);
  return out;
}

/* xyz: a residues x 3 matrix; residue_i, residue_j 1-based (NA: none).
   list(distance, contact). */
SEXP tv_coev_pair_distances(SEXP xyz, SEXP residue_i, SEXP residue_j, SEXP cutoff) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t residues = Rf_nrows(xyz), pairs = XLENGTH(residue_i);
  const double *x = row_major(xyz);
  int64_t *a = (int64_t *)R_alloc((size_t)(pairs > 0 ? pairs : 1), sizeof(int64_t));
  int64_t *b = (int64_t *)R_alloc((size_t)(pairs > 0 ? pairs : 1), sizeof(int64_t));
  for (int64_t k = 0; k < pairs; ++k) {
    const double u = REAL(residue_i)[k], v = REAL(residue_j)[k];
    a[k] = ISNAN(u) ? -1 : (int64_t)u - 1;
    b[k] = ISNAN(v) ? -1 : (int64_t)v - 1;
  }
  uint8_t *hit = (uint8_t *)R_alloc((size_t)(pairs > 0 ? pairs : 1), 1);
  const char *names[] = {"distance", "contact", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP distance = allocVector(REALSXP, (R_xlen_t)pairs);
  SET_VECTOR_ELT(out, 0, distance);
  if (tvm_coev_pair_distances(residues, x, pairs, a, b, asReal(cutoff), REAL(distance), hit,
                              &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  SEXP contact = allocVector(LGLSXP, (R_xlen_t)pairs);
  SET_VECTOR_ELT(out, 1, contact);
  for (int64_t k = 0; k < pairs; ++k) LOGICAL(contact)[k] = hit[k] != 0;
  UNPROTECT(1);
  return out;
}

SEXP tv_coev_depth_counts(SEXP length) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  int64_t counts[TVM_COEV_DEPTHS];
  if (tvm_coev_depth_counts((int64_t)asReal(length), counts, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(INTSXP, TVM_COEV_DEPTHS));
  for (int k = 0; k < TVM_COEV_DEPTHS; ++k) INTEGER(out)[k] = (int)counts[k];
  UNPROTECT(1);
  return out;
}

/* scores: doubles; contact: logicals (NA counts as no contact); counts:
   doubles. */
SEXP tv_coev_precision(SEXP scores, SEXP contact, SEXP counts) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  const int64_t pairs = XLENGTH(scores), ncounts = XLENGTH(counts);
  uint8_t *hit = (uint8_t *)R_alloc((size_t)(pairs > 0 ? pairs : 1), 1);
  for (int64_t k = 0; k < pairs; ++k) hit[k] = LOGICAL(contact)[k] == TRUE;
  int64_t *k64 = (int64_t *)R_alloc((size_t)(ncounts > 0 ? ncounts : 1), sizeof(int64_t));
  for (int64_t k = 0; k < ncounts; ++k) k64[k] = (int64_t)REAL(counts)[k];
  SEXP out = PROTECT(allocVector(REALSXP, (R_xlen_t)ncounts));
  if (tvm_coev_precision(pairs, REAL(scores), hit, ncounts, k64, REAL(out), &context) !=
      TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* letters: a raw vector of count bytes. list(looks, counts). */
SEXP tv_coev_letter_content(SEXP letters) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  int64_t counts[4];
  int32_t looks = 0;
  if (tvm_coev_letter_content(RAW(letters), XLENGTH(letters), counts, &looks, &context) !=
      TVM_OK)
    return tv_failure(&context, NULL, 0);
  static const char *const kinds[] = {"protein", "dna", "rna"};
  const char *names[] = {"looks", "counts", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, mkString(kinds[looks]));
  SEXP c = allocVector(REALSXP, 4);
  SET_VECTOR_ELT(out, 1, c);
  for (int k = 0; k < 4; ++k) REAL(c)[k] = (double)counts[k];
  UNPROTECT(1);
  return out;
}

/* letters: a raw matrix (column-major). NULL, or c(shortest, longest). */
SEXP tv_coev_padded_rows(SEXP letters) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  int32_t padded = 0;
  int64_t shortest = 0, longest = 0;
  if (tvm_coev_padded_rows(RAW(letters), Rf_nrows(letters), Rf_ncols(letters), &padded,
                           &shortest, &longest, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  if (!padded) return R_NilValue;
  SEXP out = PROTECT(allocVector(REALSXP, 2));
  REAL(out)[0] = (double)shortest;
  REAL(out)[1] = (double)longest;
  UNPROTECT(1);
  return out;
}
