/* .Call shims of the numbers around the elastic-network solvers
 * (tolvanex_models.h, "Elastic network models: the numbers around the
 * solvers"): spring constants, sequence separations, the B-factor fit
 * overall and per chain, the dense path's memory estimate and the choice of
 * solver, the calls the Python package makes, so both hosts get the same
 * bits and take the same path. Each builds its context with tv_context_from
 * and returns a failure with tv_failure, for .tv_check().
 */
#include <stdint.h>
#include <stdlib.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

static int32_t one_int(SEXP x, const char *what) {
  if (!isNumeric(x) || XLENGTH(x) != 1) error("%s: one whole number is expected", what);
  return (int32_t)asInteger(x);
}

static double one_real(SEXP x, const char *what) {
  if (!isNumeric(x) || XLENGTH(x) != 1) error("%s: one number is expected", what);
  return asReal(x);
}

static SEXP fit_list(const tvm_enm_fit *fit) {
  const char *names[] = {"offset", "scale", "r", "kind", "nodes", ""};
  static const char *kinds[] = {"none", "origin", "mean/SD", "median/MAD"};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarReal(fit->offset));
  SET_VECTOR_ELT(out, 1, ScalarReal(fit->scale));
  SET_VECTOR_ELT(out, 2, ScalarReal(fit->r));
  SET_VECTOR_ELT(out, 3, mkString(kinds[fit->kind]));
  SET_VECTOR_ELT(out, 4, ScalarReal((double)fit->nodes));
  UNPROTECT(1);
  return out;
}

/* The spring constants of a family (a TVM_SPRINGS_ code) at each distance,
   or squared distance, keeping the input's attributes (a matrix stays
   one). */
SEXP tv_enm_springs(SEXP family, SEXP distance, SEXP squared, SEXP parameter) {
  if (TYPEOF(distance) != REALSXP) error("distance: doubles are expected");
  const int32_t code = one_int(family, "family");
  const int32_t sq = one_int(squared, "squared");
  const double value = one_real(parameter, "parameter");
  SEXP out = PROTECT(duplicate(distance));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_springs(code, XLENGTH(distance), REAL(distance), sq, value, REAL(out),
                      &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* |i - j| within a chain, Inf between chains: of the 1-based pairs (i, j),
   or, with i NULL, the nodes x nodes matrix; chain: one integer code per
   node, or NULL. */
SEXP tv_enm_separations(SEXP nodes, SEXP i, SEXP j, SEXP chain) {
  const int64_t n = one_int(nodes, "nodes");
  if (chain != R_NilValue && (TYPEOF(chain) != INTSXP || XLENGTH(chain) != n))
    error("chain: one integer code per node is expected");
  const int every = i == R_NilValue;
  if (!every && (TYPEOF(i) != INTSXP || TYPEOF(j) != INTSXP || XLENGTH(i) != XLENGTH(j)))
    error("i, j: two integer vectors of one length are expected");
  const R_xlen_t count = every ? (R_xlen_t)(n * n) : XLENGTH(i);
  SEXP out = PROTECT(every ? allocMatrix(REALSXP, (int)n, (int)n) : allocVector(REALSXP, count));
  int64_t *first = NULL, *second = NULL;
  int32_t *codes = NULL;
  if (!every) {
    first = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
    second = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
    for (R_xlen_t p = 0; p < count; ++p) {
      first[p] = (int64_t)INTEGER(i)[p] - 1;
      second[p] = (int64_t)INTEGER(j)[p] - 1;
    }
  }
  if (chain != R_NilValue) {
    codes = (int32_t *)R_alloc(n > 0 ? n : 1, sizeof(int32_t));
    for (int64_t k = 0; k < n; ++k) codes[k] = INTEGER(chain)[k];
  }
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_separations(n, count, first, second, codes, REAL(out), &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* list(offset, scale, r, kind, nodes): the line over the nodes with a
   finite B-factor. */
SEXP tv_enm_bfactor_fit(SEXP fluctuations, SEXP bfactors) {
  if (TYPEOF(fluctuations) != REALSXP || TYPEOF(bfactors) != REALSXP ||
      XLENGTH(fluctuations) != XLENGTH(bfactors))
    error("fluctuations, bfactors: two double vectors of one length are expected");
  tvm_enm_fit fit;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_bfactor_fit(XLENGTH(fluctuations), REAL(fluctuations), REAL(bfactors), &fit,
                          &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return fit_list(&fit);
}

/* One such list per chain, for 1-based chain codes 1 .. chains. */
SEXP tv_enm_chain_fits(SEXP fluctuations, SEXP bfactors, SEXP chain, SEXP chains) {
  const R_xlen_t n = XLENGTH(fluctuations);
  if (TYPEOF(fluctuations) != REALSXP || TYPEOF(bfactors) != REALSXP || XLENGTH(bfactors) != n)
    error("fluctuations, bfactors: two double vectors of one length are expected");
  if (TYPEOF(chain) != INTSXP || XLENGTH(chain) != n)
    error("chain: one integer code per node is expected");
  const int32_t count = one_int(chains, "chains");
  if (count < 1) error("chains: at least 1 is expected");
  int32_t *codes = (int32_t *)R_alloc(n > 0 ? n : 1, sizeof(int32_t));
  for (R_xlen_t k = 0; k < n; ++k) codes[k] = INTEGER(chain)[k] - 1;
  tvm_enm_fit *fits = (tvm_enm_fit *)R_alloc(count, sizeof(tvm_enm_fit));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_chain_fits(n, REAL(fluctuations), REAL(bfactors), codes, count, fits,
                         &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(VECSXP, count));
  for (int32_t c = 0; c < count; ++c) SET_VECTOR_ELT(out, c, fit_list(&fits[c]));
  UNPROTECT(1);
  return out;
}

/* The dense path's peak bytes (a double). */
SEXP tv_enm_dense_memory(SEXP model, SEXP n, SEXP n_modes, SEXP options) {
  int64_t bytes = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_dense_memory(one_int(model, "model"), (int64_t)one_real(n, "n"),
                           (int64_t)one_real(n_modes, "n_modes"), one_int(options, "options"),
                           &bytes, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal((double)bytes);
}

/* list(chosen, dense_bytes, dense_fits, sparse_refusal) of a request under
   the budget of memory_limit (bytes; NA the library's rule). */
SEXP tv_enm_choose_solver(SEXP model, SEXP n, SEXP cutoff, SEXP n_modes, SEXP solver,
                          SEXP options, SEXP memory_limit, SEXP sparse_from) {
  tvm_enm_plan plan = {0};
  plan.model = one_int(model, "model");
  plan.nodes = (int64_t)one_real(n, "n");
  plan.cutoff = one_real(cutoff, "cutoff");
  plan.n_modes = (int64_t)one_real(n_modes, "n_modes");
  plan.solver = one_int(solver, "solver");
  plan.options = one_int(options, "options");
  plan.sparse_from = (int64_t)one_real(sparse_from, "sparse_from");
  tvm_context context;
  tv_context_from(&context, R_NilValue, memory_limit);
  if (tvm_enm_choose_solver(&plan, &context) != TVM_OK) return tv_failure(&context, NULL, 0);
  const char *names[] = {"chosen", "dense_bytes", "dense_fits", "sparse_refusal", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, mkString(plan.chosen == TVM_SOLVER_SPARSE ? "sparse" : "dense"));
  SET_VECTOR_ELT(out, 1, ScalarReal((double)plan.dense_bytes));
  SET_VECTOR_ELT(out, 2, ScalarLogical(plan.dense_fits != 0));
  SET_VECTOR_ELT(out, 3, ScalarInteger(plan.sparse_refusal));
  UNPROTECT(1);
  return out;
}

/* The GNM's Kirchhoff matrix from the contact map (integer) and the
   spring constants (double), both n x n. */
SEXP tv_enm_kirchhoff(SEXP contacts, SEXP springs) {
  if (!isMatrix(contacts) || !isMatrix(springs) || TYPEOF(springs) != REALSXP ||
      nrows(contacts) != ncols(contacts) || nrows(springs) != nrows(contacts) ||
      ncols(springs) != ncols(contacts))
    error("contacts, springs: two n x n matrices are expected");
  const int n = nrows(contacts);
  SEXP map = PROTECT(coerceVector(contacts, INTSXP));
  SEXP out = PROTECT(allocMatrix(REALSXP, n, n));
  int32_t *codes = (int32_t *)R_alloc((size_t)n * n > 0 ? (size_t)n * n : 1, sizeof(int32_t));
  for (R_xlen_t k = 0; k < (R_xlen_t)n * n; ++k) codes[k] = INTEGER(map)[k];
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_kirchhoff(n, codes, REAL(springs), REAL(out), &context) != TVM_OK) {
    UNPROTECT(2);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(2);
  return out;
}

/* The pseudo-inverse's diagonal over the 1-based columns and their
   eigenvalues. */
SEXP tv_enm_pseudo_inverse_diagonal(SEXP vectors, SEXP columns, SEXP eigenvalues) {
  if (!isMatrix(vectors) || TYPEOF(vectors) != REALSXP) error("vectors: a double matrix is expected");
  if (TYPEOF(columns) != INTSXP || TYPEOF(eigenvalues) != REALSXP ||
      XLENGTH(columns) != XLENGTH(eigenvalues))
    error("columns, eigenvalues: one eigenvalue per listed column is expected");
  const R_xlen_t count = XLENGTH(columns);
  int64_t *picked = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  for (R_xlen_t m = 0; m < count; ++m) picked[m] = (int64_t)INTEGER(columns)[m] - 1;
  SEXP out = PROTECT(allocVector(REALSXP, nrows(vectors)));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_pseudo_inverse_diagonal(nrows(vectors), ncols(vectors), REAL(vectors), count,
                                      picked, REAL(eigenvalues), REAL(out), &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* Each node's piece (1-based, in the order of their first node) of the
   graph of 1-based pairs (i, j) on n nodes. */
SEXP tv_enm_pieces(SEXP nodes, SEXP i, SEXP j) {
  const int64_t n = one_int(nodes, "nodes");
  if (TYPEOF(i) != INTSXP || TYPEOF(j) != INTSXP || XLENGTH(i) != XLENGTH(j))
    error("i, j: two integer vectors of one length are expected");
  const R_xlen_t count = XLENGTH(i);
  int64_t *first = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  int64_t *second = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  for (R_xlen_t p = 0; p < count; ++p) {
    first[p] = (int64_t)INTEGER(i)[p] - 1;
    second[p] = (int64_t)INTEGER(j)[p] - 1;
  }
  int64_t *label = (int64_t *)R_alloc(n > 0 ? n : 1, sizeof(int64_t));
  int64_t pieces = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_pieces(n, count, first, second, label, &pieces, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(INTSXP, n));
  for (int64_t k = 0; k < n; ++k) INTEGER(out)[k] = (int)(label[k] + 1);
  UNPROTECT(1);
  return out;
}

/* The loose nodes (1-based) of the 1-based springs (i, j), each passed
   once, and the pieces' count. */
SEXP tv_enm_loose_nodes(SEXP model, SEXP nodes, SEXP i, SEXP j) {
  const int64_t n = one_int(nodes, "nodes");
  if (TYPEOF(i) != INTSXP || TYPEOF(j) != INTSXP || XLENGTH(i) != XLENGTH(j))
    error("i, j: two integer vectors of one length are expected");
  const R_xlen_t count = XLENGTH(i);
  int64_t *first = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  int64_t *second = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  for (R_xlen_t p = 0; p < count; ++p) {
    first[p] = (int64_t)INTEGER(i)[p] - 1;
    second[p] = (int64_t)INTEGER(j)[p] - 1;
  }
  int64_t *loose = (int64_t *)R_alloc(n > 0 ? n : 1, sizeof(int64_t));
  int64_t found = 0, pieces = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_loose_nodes(one_int(model, "model"), n, count, first, second, loose, &found,
                          &pieces, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  const char *names[] = {"loose", "pieces", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP nodes_out = SET_VECTOR_ELT(out, 0, allocVector(INTSXP, found));
  for (int64_t k = 0; k < found; ++k) INTEGER(nodes_out)[k] = (int)(loose[k] + 1);
  SET_VECTOR_ELT(out, 1, ScalarInteger((int)pieces));
  UNPROTECT(1);
  return out;
}

/* The chain breaks of n x 3 coordinates (chain: one integer code per atom):
   the 1-based atom before each break and its step. */
SEXP tv_enm_chain_breaks(SEXP coords, SEXP chain, SEXP distance) {
  if (!isMatrix(coords) || TYPEOF(coords) != REALSXP || ncols(coords) != 3)
    error("coords: an n x 3 double matrix is expected");
  const int n = nrows(coords);
  if (TYPEOF(chain) != INTSXP || XLENGTH(chain) != n)
    error("chain: one integer per atom is expected");
  double *xyz = (double *)R_alloc((size_t)3 * (n > 0 ? n : 1), sizeof(double));
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) xyz[3 * k + c] = REAL(coords)[k + (R_xlen_t)c * n];
  int64_t *breaks = (int64_t *)R_alloc(n > 1 ? n - 1 : 1, sizeof(int64_t));
  double *steps = (double *)R_alloc(n > 1 ? n - 1 : 1, sizeof(double));
  int64_t count = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_chain_breaks(n, xyz, INTEGER(chain), one_real(distance, "distance"), breaks,
                           steps, &count, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  const char *names[] = {"before", "distance", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP before = SET_VECTOR_ELT(out, 0, allocVector(INTSXP, count));
  SEXP step = SET_VECTOR_ELT(out, 1, allocVector(REALSXP, count));
  for (int64_t k = 0; k < count; ++k) {
    INTEGER(before)[k] = (int)(breaks[k] + 1);
    REAL(step)[k] = steps[k];
  }
  UNPROTECT(1);
  return out;
}

/* The largest |H v - lambda v| / |H| of the modes (columns of vectors),
   H v from the 1-based springs (i, j, k); coords n x 3. */
SEXP tv_enm_mode_residual(SEXP model, SEXP coords, SEXP i, SEXP j, SEXP springs, SEXP values,
                          SEXP vectors) {
  if (!isMatrix(coords) || TYPEOF(coords) != REALSXP || ncols(coords) != 3)
    error("coords: an n x 3 double matrix is expected");
  if (TYPEOF(i) != INTSXP || TYPEOF(j) != INTSXP || TYPEOF(springs) != REALSXP ||
      XLENGTH(i) != XLENGTH(j) || XLENGTH(springs) != XLENGTH(i))
    error("i, j, springs: the pairs and their constants are expected");
  if (!isMatrix(vectors) || TYPEOF(vectors) != REALSXP || TYPEOF(values) != REALSXP ||
      ncols(vectors) != XLENGTH(values))
    error("values, vectors: one eigenvalue per column is expected");
  const int n = nrows(coords);
  const R_xlen_t count = XLENGTH(i);
  double *xyz = (double *)R_alloc((size_t)3 * n, sizeof(double));
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) xyz[3 * k + c] = REAL(coords)[k + (R_xlen_t)c * n];
  int64_t *first = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  int64_t *second = (int64_t *)R_alloc(count > 0 ? count : 1, sizeof(int64_t));
  for (R_xlen_t p = 0; p < count; ++p) {
    first[p] = (int64_t)INTEGER(i)[p] - 1;
    second[p] = (int64_t)INTEGER(j)[p] - 1;
  }
  double residual = NA_REAL;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_mode_residual(one_int(model, "model"), n, xyz, count, first, second,
                            REAL(springs), XLENGTH(values), REAL(values), REAL(vectors),
                            &residual, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal(residual);
}

/* The 1-based nodes the zero modes (columns of vectors) beyond the rigid
   motions move most; coords n x 3. */
SEXP tv_enm_free_motion_nodes(SEXP model, SEXP coords, SEXP vectors) {
  if (!isMatrix(coords) || TYPEOF(coords) != REALSXP || ncols(coords) != 3)
    error("coords: an n x 3 double matrix is expected");
  if (!isMatrix(vectors) || TYPEOF(vectors) != REALSXP) error("vectors: a double matrix is expected");
  const int n = nrows(coords);
  double *xyz = (double *)R_alloc((size_t)3 * n, sizeof(double));
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) xyz[3 * k + c] = REAL(coords)[k + (R_xlen_t)c * n];
  int64_t *nodes = (int64_t *)R_alloc(n > 0 ? n : 1, sizeof(int64_t));
  int64_t moved = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_free_motion_nodes(one_int(model, "model"), n, xyz, ncols(vectors), REAL(vectors),
                                nodes, &moved, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  SEXP out = PROTECT(allocVector(INTSXP, (R_xlen_t)moved));
  for (int64_t k = 0; k < moved; ++k) INTEGER(out)[k] = (int)(nodes[k] + 1);
  UNPROTECT(1);
  return out;
}

/* The smallest distance between the nodes of one piece (label == piece)
   and the others; coords n x 3, label one integer per node. */
SEXP tv_enm_piece_gap(SEXP coords, SEXP label, SEXP piece) {
  if (!isMatrix(coords) || TYPEOF(coords) != REALSXP || ncols(coords) != 3)
    error("coords: an n x 3 double matrix is expected");
  const int n = nrows(coords);
  if (TYPEOF(label) != INTSXP || XLENGTH(label) != n)
    error("label: one integer per node is expected");
  double *xyz = (double *)R_alloc((size_t)3 * n, sizeof(double));
  int64_t *labels = (int64_t *)R_alloc(n > 0 ? n : 1, sizeof(int64_t));
  for (int k = 0; k < n; ++k) {
    for (int c = 0; c < 3; ++c) xyz[3 * k + c] = REAL(coords)[k + (R_xlen_t)c * n];
    labels[k] = INTEGER(label)[k];
  }
  double gap = NA_REAL;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_piece_gap(n, xyz, labels, one_int(piece, "piece"), &gap, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal(gap);
}

/* The zero modes, condition and accuracy of ascending eigenvalues; largest
   NULL (R's NULL) for the largest magnitude given. */
SEXP tv_enm_spectrum_summary(SEXP values, SEXP largest) {
  if (TYPEOF(values) != REALSXP) error("values: doubles are expected");
  const double *top = NULL;
  double given = 0.0;
  if (!isNull(largest)) {
    given = one_real(largest, "largest");
    top = &given;
  }
  tvm_enm_spectrum spectrum;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_spectrum_summary(XLENGTH(values), REAL(values), top, tvm_zero_mode_tolerance(),
                               &spectrum, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  const char *names[] = {"zero_modes", "largest", "condition", "accuracy", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger((int)spectrum.zero_modes));
  SET_VECTOR_ELT(out, 1, ScalarReal(spectrum.largest));
  SET_VECTOR_ELT(out, 2, ScalarReal(spectrum.condition));
  SET_VECTOR_ELT(out, 3, ScalarReal(spectrum.accuracy));
  UNPROTECT(1);
  return out;
}

/* Each node's sum over its coordinates: (x + y) + z for the ANM. */
SEXP tv_enm_node_sums(SEXP model, SEXP values) {
  if (TYPEOF(values) != REALSXP) error("values: doubles are expected");
  const int32_t code = one_int(model, "model");
  const R_xlen_t nodes = XLENGTH(values) / (code == TVM_ENM_ANM ? 3 : 1);
  SEXP out = PROTECT(allocVector(REALSXP, nodes));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_node_sums(code, nodes, REAL(values), REAL(out), &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* The nodes' correlations from a (d n) x (d n) covariance matrix. */
SEXP tv_enm_correlations(SEXP model, SEXP covariance) {
  if (!isMatrix(covariance) || TYPEOF(covariance) != REALSXP ||
      nrows(covariance) != ncols(covariance))
    error("covariance: a square double matrix is expected");
  const int32_t code = one_int(model, "model");
  const int order = nrows(covariance);
  const int nodes = order / (code == TVM_ENM_ANM ? 3 : 1);
  SEXP out = PROTECT(allocMatrix(REALSXP, nodes, nodes));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_correlations(code, nodes, REAL(covariance), 1, order, REAL(out), &context) !=
      TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* The modes' pseudo-inverse on the 1-based rows (and the same columns). */
SEXP tv_enm_mode_block(SEXP vectors, SEXP values, SEXP rows) {
  if (!isMatrix(vectors) || TYPEOF(vectors) != REALSXP || TYPEOF(values) != REALSXP ||
      ncols(vectors) != XLENGTH(values))
    error("vectors, values: one eigenvalue per column is expected");
  if (TYPEOF(rows) != INTSXP) error("rows: integers are expected");
  const R_xlen_t m = XLENGTH(rows);
  int64_t *picked = (int64_t *)R_alloc(m > 0 ? m : 1, sizeof(int64_t));
  for (R_xlen_t a = 0; a < m; ++a) picked[a] = (int64_t)INTEGER(rows)[a] - 1;
  SEXP out = PROTECT(allocMatrix(REALSXP, (int)m, (int)m));
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_mode_block(nrows(vectors), XLENGTH(values), REAL(vectors), REAL(values), m,
                         picked, REAL(out), &context) != TVM_OK) {
    UNPROTECT(1);
    return tv_failure(&context, NULL, 0);
  }
  UNPROTECT(1);
  return out;
}

/* The host's arrays beside the sparse solver's estimate (a double). */
SEXP tv_enm_sparse_host_memory(SEXP model, SEXP n, SEXP npairs, SEXP n_modes, SEXP nodes,
                               SEXP contact_correlations) {
  int64_t bytes = 0;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_enm_sparse_host_memory(one_int(model, "model"), (int64_t)one_real(n, "n"),
                                 (int64_t)one_real(npairs, "npairs"),
                                 (int64_t)one_real(n_modes, "n_modes"),
                                 (int64_t)one_real(nodes, "nodes"),
                                 one_int(contact_correlations, "contact_correlations"), &bytes,
                                 &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return ScalarReal((double)bytes);
}
