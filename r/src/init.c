/* Registration of the package's native routines.
 *
 * The by-reference routines of the library are called through .C, with the
 * argument types registered so that R checks them at each call. contactDist,
 * buildHess and invHess go through the .Call shims of shims.c, which hand
 * R's own memory to the routine (their N x N matrices would cost more to
 * copy than to compute), and MIJ, which takes its arguments by value, through a
 * .Call shim too. Symbols are found by registration only.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "tolvanex.h"

#if defined(__FAST_MATH__)
#error "the package must not be compiled with -ffast-math: its results are fixed to the bit"
#endif

/* The shims' signatures are written out by hand from here on. The cast to DL_FUNC in call_methods
   hides a wrong argument count from the compiler, so a changed parameter list has to be changed in
   the definition, the prototype and the table together. The second argument here goes to
   contactDist as given: the shim does not square it. */
SEXP tv_contact_network(SEXP coords, SEXP sq_cutoff);
/* springs may be one number, which the shim spreads over N x N values, or a full N x N matrix. The
   result has 3N rows, and 3N must fit an int: two nodes give a 6 x 6 matrix, and more than
   715827882 nodes are refused. */
SEXP tv_hessian(SEXP contacts, SEXP springs, SEXP diff_x, SEXP diff_y, SEXP diff_z,
                SEXP sq_dist);
/* modes holds 1-based mode numbers, and the range check covers only the positions after skip: with
   n = 9 and skip = 6, positions 7, 8 and 9. */
SEXP tv_pseudo_inverse(SEXP vectors, SEXP eigenvalues, SEXP modes, SEXP skip, SEXP right);
/* flat_index counts from zero, unlike the node and mode numbers other shims take: with 9 values it
   may run from 0 to 8. factors must be as long as values. */
SEXP tv_pair_term(SEXP row, SEXP col, SEXP flat_index, SEXP weight, SEXP values,
                  SEXP factors, SEXP flag);
SEXP tv_isa(void);
SEXP tv_read_structure(SEXP file, SEXP chain, SEXP policy, SEXP letter, SEXP hetero);
SEXP tv_pdb_limits(SEXP chains, SEXP numbers, SEXP atoms, SEXP residue_names, SEXP atom_names,
                   SEXP coordinates);
SEXP tv_write_mmcif(SEXP file, SEXP name, SEXP hetero, SEXP element, SEXP atom_name, SEXP altloc,
                    SEXP residue_name, SEXP chain, SEXP icode, SEXP number, SEXP xyz,
                    SEXP occupancy, SEXP bfactor);
SEXP tv_write_pdb_as_mmcif(SEXP file, SEXP name, SEXP text, SEXP record_line,
                           SEXP record_bfactor, SEXP element_line, SEXP element);
SEXP tv_sequence_weights(SEXP codes, SEXP q, SEXP threshold, SEXP threads);
SEXP tv_mean_field_memory(SEXP nrow, SEXP ncol, SEXP q);
SEXP tv_direct_information(SEXP codes, SEXP q, SEXP reference, SEXP weights, SEXP pseudocount,
                           SEXP threads, SEXP lapack_threads, SEXP memory_limit);
SEXP tv_omes(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP threads);
SEXP tv_sca(SEXP codes, SEXP q, SEXP ncodes, SEXP shares, SEXP background, SEXP threads);
/* context.c: the run context and the budget rule every host shares. */
SEXP tv_memory_budget(SEXP memory_limit);
/* sparse_shims.c: the companion's sparse elastic networks. */
SEXP tv_sparse_contacts(SEXP xyz, SEXP cutoff, SEXP threads, SEXP memory_limit);
/* i and j are 1-based and must be equally long. Success gives two doubles, bytes then non-zeros. A
   library failure comes back as a list instead of an R error, so the caller has to test the result
   before using it. */
SEXP tv_sparse_estimate(SEXP model, SEXP xyz, SEXP i, SEXP j);
SEXP tv_zero_mode_tolerance(void);
/* The condition must be a double: an integer such as 1000L is an error, not converted. */
SEXP tv_accuracy_bound(SEXP condition);
/* NA, a non-string or more than one string raises an R error at once, while text the library's
   grammar rejects comes back as a failure list. */
SEXP tv_parse_size(SEXP text);
SEXP tv_format_size(SEXP bytes);
/* n_modes = 0 asks for fluctuations and the residual; a positive count asks for eigenpairs
   instead, leaving fluctuations NULL and the residual 0. Vectors have three rows per node for
   TVM_ENM_ANM and one otherwise: 100 nodes and 10 modes give 300 x 10 or 100 x 10. xyz is 3 x N,
   the transpose of what tv_contact_network takes. */
SEXP tv_sparse_enm(SEXP model, SEXP xyz, SEXP i, SEXP j, SEXP springs, SEXP threads,
                   SEXP memory_limit, SEXP n_modes, SEXP pair_blocks, SEXP chosen);
/* modes_shims.c: the dense symmetric eigendecomposition, NMD numbers. */
SEXP tv_symmetric_eigen(SEXP matrix, SEXP count, SEXP driver, SEXP largest);
/* For example, 0.1 reads back at 15 digits, 0.1 + 0.2 needs 17 (0.30000000000000004), and 2
   becomes "2.0". Text with an exponent, such as 1e+20, gets no ".0", nor do inf and nan, which the
   search for the letter n catches. */
SEXP tv_shortest(SEXP values);
/* enm_shims.c: springs, the B-factor fit, the dense estimate, the solver. */
SEXP tv_enm_springs(SEXP family, SEXP distance, SEXP squared, SEXP parameter);
SEXP tv_enm_separations(SEXP nodes, SEXP i, SEXP j, SEXP chain);
SEXP tv_enm_bfactor_fit(SEXP fluctuations, SEXP bfactors);
SEXP tv_enm_chain_fits(SEXP fluctuations, SEXP bfactors, SEXP chain, SEXP chains);
SEXP tv_enm_dense_memory(SEXP model, SEXP n, SEXP n_modes, SEXP options);
SEXP tv_enm_choose_solver(SEXP model, SEXP n, SEXP cutoff, SEXP n_modes, SEXP solver,
                          SEXP options, SEXP memory_limit, SEXP sparse_from);
SEXP tv_enm_kirchhoff(SEXP contacts, SEXP springs);
SEXP tv_enm_pieces(SEXP nodes, SEXP i, SEXP j);
SEXP tv_enm_chain_breaks(SEXP coords, SEXP chain, SEXP distance);
SEXP tv_enm_loose_nodes(SEXP model, SEXP nodes, SEXP i, SEXP j);
SEXP tv_enm_sparse_host_memory(SEXP model, SEXP n, SEXP npairs, SEXP n_modes, SEXP nodes,
                               SEXP contact_correlations);
SEXP tv_enm_mode_block(SEXP vectors, SEXP values, SEXP rows);
SEXP tv_enm_piece_gap(SEXP coords, SEXP label, SEXP piece);
SEXP tv_enm_spectrum_summary(SEXP values, SEXP largest);
SEXP tv_enm_node_sums(SEXP model, SEXP values);
SEXP tv_enm_correlations(SEXP model, SEXP covariance);
SEXP tv_enm_free_motion_nodes(SEXP model, SEXP coords, SEXP vectors);
SEXP tv_enm_mode_residual(SEXP model, SEXP coords, SEXP i, SEXP j, SEXP springs, SEXP values,
                          SEXP vectors);
SEXP tv_enm_pseudo_inverse_diagonal(SEXP vectors, SEXP columns, SEXP eigenvalues);

/* coevolution_shims.c: corrections, filters and contact evaluation. */
SEXP tv_coev_correct(SEXP scores, SEXP kind);
SEXP tv_coev_normalise(SEXP scores, SEXP how, SEXP entropy);
SEXP tv_coev_gap_filter(SEXP codes, SEXP residues, SEXP fraction);
SEXP tv_coev_occupancy_filter(SEXP codes, SEXP residues, SEXP fraction);
SEXP tv_coev_identity_filter(SEXP codes, SEXP residues, SEXP threshold);
SEXP tv_coev_meff_is_low(SEXP meff);
SEXP tv_coev_low_meff(void);
SEXP tv_coev_rank_pairs(SEXP scores, SEXP separation, SEXP numbers);
SEXP tv_coev_mapped_pairs(SEXP columns, SEXP numbers, SEXP separation);
SEXP tv_coev_pair_distances(SEXP xyz, SEXP residue_i, SEXP residue_j, SEXP cutoff);
SEXP tv_coev_depth_counts(SEXP length);
SEXP tv_coev_precision(SEXP scores, SEXP contact, SEXP counts);
SEXP tv_coev_letter_content(SEXP letters);
SEXP tv_coev_padded_rows(SEXP letters);

/* codes must already be an integer matrix and weights doubles, since their memory is read
   directly; q and the other scalars are converted. With 80 columns and q = 21, scores is 80 x 80
   and fields 21 x 80. */
SEXP tv_plm_fit(SEXP codes, SEXP q, SEXP weights, SEXP lambda_h, SEXP lambda_j,
                SEXP tolerance, SEXP max_iterations, SEXP history, SEXP gap, SEXP threads,
                SEXP memory_limit);
/* The library's converged value is compared with the number of columns: 79 of 80 gives FALSE. */
SEXP tv_plm_fit_asymmetric(SEXP codes, SEXP q, SEXP weights, SEXP lambda_h, SEXP lambda_j,
                           SEXP tolerance, SEXP max_iterations, SEXP history, SEXP gap,
                           SEXP threads, SEXP memory_limit);

/* Types stand in the order of computeORMI's parameters, one for each of the 6 arguments declared
   in c_methods. R does not convert: 5 in the first place is refused, 5L is accepted. */
static R_NativePrimitiveArgType ormi_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, INTSXP, INTSXP};
/* Three routines share these types, so a change to the signature of one of them needs an array of
   its own. */
static R_NativePrimitiveArgType mi_types[] = {INTSXP, INTSXP, INTSXP, REALSXP,
                                              INTSXP, INTSXP, INTSXP};
static R_NativePrimitiveArgType getbfacs_types[] = {INTSXP, REALSXP, REALSXP};
/* Five integers come first, then five doubles; the length has to stay equal to the 10 in
   c_methods. */
static R_NativePrimitiveArgType initm_types[] = {INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                                 REALSXP, REALSXP, REALSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType buildinteract_types[] = {INTSXP, INTSXP, REALSXP, REALSXP,
                                                         INTSXP, INTSXP, INTSXP, REALSXP};

/* The all-NULL last row ends the table: R_registerRoutines is given no length and reads until it
   meets that row. */
static const R_CMethodDef c_methods[] = {
    {"computeORMI", (DL_FUNC)&computeORMI, 6, ormi_types},
    {"computeSUMI", (DL_FUNC)&computeSUMI, 7, mi_types},
    {"computeESMI", (DL_FUNC)&computeESMI, 7, mi_types},
    {"computeDEMI", (DL_FUNC)&computeDEMI, 7, mi_types},
    {"getBfacs", (DL_FUNC)&getBfacs, 3, getbfacs_types},
    {"initM", (DL_FUNC)&initM, 10, initm_types},
    {"buildInteract", (DL_FUNC)&buildInteract, 8, buildinteract_types},
    {NULL, NULL, 0, NULL}};

/* The number is the argument count R enforces at each .Call. Types are not checked here, which is
   why the shims test TYPEOF themselves. A new shim needs a row before the NULL one, or R cannot
   reach it. */
static const R_CallMethodDef call_methods[] = {
    {"tv_contact_network", (DL_FUNC)&tv_contact_network, 2},
    {"tv_hessian", (DL_FUNC)&tv_hessian, 6},
    {"tv_pseudo_inverse", (DL_FUNC)&tv_pseudo_inverse, 5},
    {"tv_pair_term", (DL_FUNC)&tv_pair_term, 7},
    {"tv_isa", (DL_FUNC)&tv_isa, 0},
    {"tv_read_structure", (DL_FUNC)&tv_read_structure, 5},
    {"tv_pdb_limits", (DL_FUNC)&tv_pdb_limits, 6},
    {"tv_write_mmcif", (DL_FUNC)&tv_write_mmcif, 13},
    {"tv_write_pdb_as_mmcif", (DL_FUNC)&tv_write_pdb_as_mmcif, 7},
    {"tv_sequence_weights", (DL_FUNC)&tv_sequence_weights, 4},
    {"tv_mean_field_memory", (DL_FUNC)&tv_mean_field_memory, 3},
    {"tv_direct_information", (DL_FUNC)&tv_direct_information, 8},
    {"tv_omes", (DL_FUNC)&tv_omes, 5},
    {"tv_sca", (DL_FUNC)&tv_sca, 6},
    {"tv_plm_fit", (DL_FUNC)&tv_plm_fit, 11},
    {"tv_plm_fit_asymmetric", (DL_FUNC)&tv_plm_fit_asymmetric, 11},
    {"tv_sparse_contacts", (DL_FUNC)&tv_sparse_contacts, 4},
    {"tv_sparse_estimate", (DL_FUNC)&tv_sparse_estimate, 4},
    {"tv_parse_size", (DL_FUNC)&tv_parse_size, 1},
    {"tv_memory_budget", (DL_FUNC)&tv_memory_budget, 1},
    {"tv_format_size", (DL_FUNC)&tv_format_size, 1},
    {"tv_sparse_enm", (DL_FUNC)&tv_sparse_enm, 10},
    {"tv_zero_mode_tolerance", (DL_FUNC)&tv_zero_mode_tolerance, 0},
    {"tv_accuracy_bound", (DL_FUNC)&tv_accuracy_bound, 1},
    {"tv_symmetric_eigen", (DL_FUNC)&tv_symmetric_eigen, 4},
    {"tv_shortest", (DL_FUNC)&tv_shortest, 1},
    {"tv_coev_correct", (DL_FUNC)&tv_coev_correct, 2},
    {"tv_coev_normalise", (DL_FUNC)&tv_coev_normalise, 3},
    {"tv_coev_gap_filter", (DL_FUNC)&tv_coev_gap_filter, 3},
    {"tv_coev_occupancy_filter", (DL_FUNC)&tv_coev_occupancy_filter, 3},
    {"tv_coev_identity_filter", (DL_FUNC)&tv_coev_identity_filter, 3},
    {"tv_coev_meff_is_low", (DL_FUNC)&tv_coev_meff_is_low, 1},
    {"tv_coev_low_meff", (DL_FUNC)&tv_coev_low_meff, 0},
    {"tv_coev_rank_pairs", (DL_FUNC)&tv_coev_rank_pairs, 3},
    {"tv_coev_mapped_pairs", (DL_FUNC)&tv_coev_mapped_pairs, 3},
    {"tv_coev_pair_distances", (DL_FUNC)&tv_coev_pair_distances, 4},
    {"tv_coev_depth_counts", (DL_FUNC)&tv_coev_depth_counts, 1},
    {"tv_coev_precision", (DL_FUNC)&tv_coev_precision, 3},
    {"tv_coev_letter_content", (DL_FUNC)&tv_coev_letter_content, 1},
    {"tv_coev_padded_rows", (DL_FUNC)&tv_coev_padded_rows, 1},
    {"tv_enm_springs", (DL_FUNC)&tv_enm_springs, 4},
    {"tv_enm_separations", (DL_FUNC)&tv_enm_separations, 4},
    {"tv_enm_bfactor_fit", (DL_FUNC)&tv_enm_bfactor_fit, 2},
    {"tv_enm_chain_fits", (DL_FUNC)&tv_enm_chain_fits, 4},
    {"tv_enm_dense_memory", (DL_FUNC)&tv_enm_dense_memory, 4},
    {"tv_enm_choose_solver", (DL_FUNC)&tv_enm_choose_solver, 8},
    {"tv_enm_kirchhoff", (DL_FUNC)&tv_enm_kirchhoff, 2},
    {"tv_enm_pieces", (DL_FUNC)&tv_enm_pieces, 3},
    {"tv_enm_chain_breaks", (DL_FUNC)&tv_enm_chain_breaks, 3},
    {"tv_enm_loose_nodes", (DL_FUNC)&tv_enm_loose_nodes, 4},
    {"tv_enm_sparse_host_memory", (DL_FUNC)&tv_enm_sparse_host_memory, 6},
    {"tv_enm_mode_block", (DL_FUNC)&tv_enm_mode_block, 3},
    {"tv_enm_piece_gap", (DL_FUNC)&tv_enm_piece_gap, 3},
    {"tv_enm_spectrum_summary", (DL_FUNC)&tv_enm_spectrum_summary, 2},
    {"tv_enm_node_sums", (DL_FUNC)&tv_enm_node_sums, 2},
    {"tv_enm_correlations", (DL_FUNC)&tv_enm_correlations, 2},
    {"tv_enm_free_motion_nodes", (DL_FUNC)&tv_enm_free_motion_nodes, 3},
    {"tv_enm_mode_residual", (DL_FUNC)&tv_enm_mode_residual, 7},
    {"tv_enm_pseudo_inverse_diagonal", (DL_FUNC)&tv_enm_pseudo_inverse_diagonal, 3},
    {NULL, NULL, 0}};

/* R calls this function when it loads the library and finds it by name: R_init_ followed by the
   library's name. Renamed or hidden, it would not run and nothing would be registered;
   attribute_visible keeps it exported even if the build hides symbols by default. */
void attribute_visible R_init_tolvanex(DllInfo *dll) {
  /* The tables go in the order .C, .Call, .Fortran, .External; the last two are unused. */
  R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
  /* Turns off the search of the library's exported symbols, so a name missing from the tables
     fails instead of being called without its checks. */
  R_useDynamicSymbols(dll, FALSE);
  /* R code must then pass the registered symbol object, as in .Call(tv_isa); the string "tv_isa"
     is refused. */
  R_forceSymbols(dll, TRUE);
}
