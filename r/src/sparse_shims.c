/* .Call shims of the companion's sparse elastic networks (tolvanex_models.h):
 * the same C functions the Python package calls, so one file gives the same
 * bits in both hosts.
 *
 * Each shim does one whole job and frees what the library allocated before
 * it returns. Each library object is held by an external pointer with a
 * finalizer from the moment it exists, so an R allocation that fails (and
 * jumps out of the shim) cannot leak it. Each call runs on a context built
 * by tv_context_from (context.h); a failure of the library is returned, not
 * raised: tv_failure's list (the kind, the message, the estimate and budget,
 * the loose nodes), and the R function turns it into an error naming
 * residues.
 */
#include <stdint.h>
#include <limits.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

static void free_contacts(SEXP holder) {
  tvm_contacts_free((tvm_contacts *)R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
}

static void free_enm(SEXP holder) {
  tvm_enm_free((tvm_enm *)R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
}

static SEXP hold(void *object, R_CFinalizer_t finalizer) {
  SEXP holder = PROTECT(R_MakeExternalPtr(object, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalizer, TRUE);
  UNPROTECT(1);
  return holder;
}

/* 3 x n coordinates (R's t(coords)), checked for the library's reading. */
static int64_t node_count(SEXP xyz) {
  if (TYPEOF(xyz) != REALSXP || !isMatrix(xyz) || nrows(xyz) != 3)
    error("coords: a 3 x N double matrix is expected");
  return (int64_t)ncols(xyz);
}

static double scalar_real(SEXP x, const char *name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1) error("%s: one number is expected", name);
  return REAL(x)[0];
}

static int scalar_int(SEXP x, const char *name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1) error("%s: one integer is expected", name);
  return INTEGER(x)[0];
}

/* Pairs i < j within the cut-off: list(i, j, sq_dist), 1-based nodes. */
SEXP tv_sparse_contacts(SEXP xyz, SEXP cutoff, SEXP threads, SEXP memory_limit) {
  const int64_t n = node_count(xyz);
  const double cut = scalar_real(cutoff, "cutoff");
  scalar_int(threads, "threads");
  scalar_real(memory_limit, "memory_limit");
  tvm_context context;
  tv_context_from(&context, threads, memory_limit);
  tvm_contacts *found = NULL;
  if (tvm_contacts_find(n, REAL(xyz), cut, &found, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP holder = PROTECT(hold(found, free_contacts));
  const int64_t count = tvm_contacts_count(found);
  if (count > (int64_t)INT_MAX) {
    free_contacts(holder);
    error("cutoff: %lld contact pairs are more than R's vectors hold", (long long)count);
  }
  /* The library's 64-bit nodes into R's integers (N < 2^31 in R). */
  int64_t *first = (int64_t *)R_alloc((size_t)(count ? count : 1), sizeof(int64_t));
  int64_t *second = (int64_t *)R_alloc((size_t)(count ? count : 1), sizeof(int64_t));
  const char *names[] = {"i", "j", "sq_dist", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP i = allocVector(INTSXP, (R_xlen_t)count);
  SET_VECTOR_ELT(out, 0, i);
  SEXP j = allocVector(INTSXP, (R_xlen_t)count);
  SET_VECTOR_ELT(out, 1, j);
  SEXP sq = allocVector(REALSXP, (R_xlen_t)count);
  SET_VECTOR_ELT(out, 2, sq);
  /* found is not NULL here, the copy's only failure. */
  tvm_contacts_copy(found, first, second, REAL(sq));
  free_contacts(holder);
  for (int64_t p = 0; p < count; ++p) {
    INTEGER(i)[p] = (int)(first[p] + 1);
    INTEGER(j)[p] = (int)(second[p] + 1);
  }
  UNPROTECT(2);
  return out;
}

/* 1-based R integers to the library's 0-based int64 (R_alloc: freed by R). */
static int64_t *nodes_of(SEXP v, int64_t n, const char *name) {
  if (TYPEOF(v) != INTSXP) error("%s: integer nodes are expected", name);
  const R_xlen_t m = XLENGTH(v);
  int64_t *out = (int64_t *)R_alloc((size_t)(m ? m : 1), sizeof(int64_t));
  for (R_xlen_t k = 0; k < m; ++k) {
    const int node = INTEGER(v)[k];
    if (node == NA_INTEGER || node < 1 || node > n) error("%s: a node outside 1..%lld", name,
                                                           (long long)n);
    out[k] = node - 1;
  }
  return out;
}

/* c(bytes, factor non-zeros) of the network's factorisation, or a failure. */
SEXP tv_sparse_estimate(SEXP model, SEXP xyz, SEXP i, SEXP j) {
  const int64_t n = node_count(xyz);
  if (XLENGTH(i) != XLENGTH(j)) error("pairs: i and j of one length are expected");
  const int64_t *a = nodes_of(i, n, "i"), *b = nodes_of(j, n, "j");
  int64_t bytes = 0, nonzeros = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_memory_estimate(scalar_int(model, "model"), n, REAL(xyz), XLENGTH(i), a, b,
                              TVM_ORDERING_DEFAULT, &bytes, &nonzeros, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(REALSXP, 2));
  REAL(out)[0] = (double)bytes;
  REAL(out)[1] = (double)nonzeros;
  UNPROTECT(1);
  return out;
}

/* A memory size typed by a person (one string), by the library's one
 * grammar: its bytes as a double (exact: at most 2^46), or the library's
 * failure for the R function to signal with the argument's name. */
SEXP tv_parse_size(SEXP text) {
  if (TYPEOF(text) != STRSXP || XLENGTH(text) != 1 || STRING_ELT(text, 0) == NA_STRING)
    error("a size such as 4G, 512M or 1.5 GiB is expected");
  int64_t bytes = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_parse_size(translateCharUTF8(STRING_ELT(text, 0)), &bytes, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal((double)bytes);
}

/* Bytes in the library's words ("9.5 GiB"), as every refusal states them. */
SEXP tv_format_size(SEXP bytes) {
  if (TYPEOF(bytes) != REALSXP || XLENGTH(bytes) != 1) error("bytes: one number is expected");
  char text[32];
  tvm_format_size(REAL(bytes)[0], text, sizeof text);
  return mkString(text);
}

/* One job on a factored network: every node's fluctuation, the residual and
 * the factor's size; and, when asked, the k lowest modes, the pseudo-inverse
 * blocks of the springs and the block of the chosen nodes. Every call of the
 * job runs on one context of the job's threads and memory_limit; the
 * result's "statistics" are those of its main query (the fluctuations or
 * the modes). */
SEXP tv_sparse_enm(SEXP model, SEXP xyz, SEXP i, SEXP j, SEXP springs, SEXP threads,
                   SEXP memory_limit, SEXP n_modes, SEXP pair_blocks, SEXP chosen) {
  const int64_t n = node_count(xyz);
  const int m = scalar_int(model, "model");
  const int d = m == TVM_ENM_ANM ? 3 : 1;
  const R_xlen_t npairs = XLENGTH(i);
  if (XLENGTH(j) != npairs || TYPEOF(springs) != REALSXP || XLENGTH(springs) != npairs)
    error("pairs: i, j and springs of one length are expected");
  const int64_t *a = nodes_of(i, n, "i"), *b = nodes_of(j, n, "j");
  const int k = scalar_int(n_modes, "n_modes");
  const int want_pairs = asLogical(pair_blocks) == TRUE;
  const R_xlen_t nchosen = isNull(chosen) ? 0 : XLENGTH(chosen);
  const int64_t *picked = nchosen ? nodes_of(chosen, n, "nodes") : NULL;
  const char *names[] = {"fluctuations", "residual", "factor_nonzeros", "memory",
                         "eigenvalues", "vectors", "pair_blocks", "block", "condition",
                         "accuracy", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP f = R_NilValue, values = R_NilValue, vectors = R_NilValue, blocks = R_NilValue,
       block = R_NilValue;
  if (k == 0) {
    f = allocVector(REALSXP, (R_xlen_t)n);
    SET_VECTOR_ELT(out, 0, f);
  } else {
    values = allocVector(REALSXP, k);
    SET_VECTOR_ELT(out, 4, values);
    vectors = allocMatrix(REALSXP, (int)(d * n), k);
    SET_VECTOR_ELT(out, 5, vectors);
  }
  if (want_pairs) {
    blocks = allocVector(REALSXP, (R_xlen_t)(d * d) * npairs);
    SET_VECTOR_ELT(out, 6, blocks);
  }
  if (nchosen) {
    block = allocMatrix(REALSXP, (int)(d * nchosen), (int)(d * nchosen));
    SET_VECTOR_ELT(out, 7, block);
  }
  int64_t *loose = (int64_t *)R_alloc((size_t)n, sizeof(int64_t));
  int64_t loose_count = 0;
  scalar_int(threads, "threads");
  scalar_real(memory_limit, "memory_limit");
  tvm_context context;
  tv_context_from(&context, threads, memory_limit);
  tvm_enm *net = NULL;
  if (tvm_enm_new(m, n, REAL(xyz), npairs, a, b, REAL(springs), TVM_ORDERING_DEFAULT, loose,
                  &loose_count, &net, &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, loose, loose_count);
  }
  SEXP holder = PROTECT(hold(net, free_enm));
  int code = TVM_OK;
  double residual = 0.0;
  if (k == 0) {
    code = tvm_enm_fluctuations(net, REAL(f), &context);
  } else {
    code = tvm_enm_lowest_modes(net, k, 0.0, REAL(values), REAL(vectors), &context);
  }
  SEXP statistics = PROTECT(tv_statistics(&context));
  if (code == TVM_OK && k == 0) code = tvm_enm_residual(net, &residual, &context);
  if (code == TVM_OK && want_pairs)
    code = tvm_enm_pair_covariances(net, npairs, a, b, REAL(blocks), &context);
  if (code == TVM_OK && nchosen)
    code = tvm_enm_block(net, nchosen, picked, REAL(block), &context);
  double condition = NA_REAL, accuracy = NA_REAL;
  if (code == TVM_OK) code = tvm_enm_condition(net, NULL, NULL, &condition, &accuracy, &context);
  const double nonzeros = (double)tvm_enm_factor_nonzeros(net);
  const double bytes = (double)tvm_enm_memory_bytes(net);
  free_enm(holder);
  SET_VECTOR_ELT(out, 1, ScalarReal(residual));
  SET_VECTOR_ELT(out, 2, ScalarReal(nonzeros));
  SET_VECTOR_ELT(out, 3, ScalarReal(bytes));
  SET_VECTOR_ELT(out, 8, ScalarReal(condition));
  SET_VECTOR_ELT(out, 9, ScalarReal(accuracy));
  setAttrib(out, install("statistics"), statistics);
  UNPROTECT(3);
  return code == TVM_OK ? out : tv_failure(&context, NULL, 0);
}

/* The rigidity rule and the accuracy statement both paths share. */
SEXP tv_zero_mode_tolerance(void) { return ScalarReal(tvm_zero_mode_tolerance()); }

SEXP tv_accuracy_bound(SEXP condition) {
  return ScalarReal(tvm_accuracy_bound(scalar_real(condition, "condition")));
}
