/*
 * tolvanex_models.h - the public interface of libTolvanexModels, the
 * companion of libTolvanex.
 *
 * libTolvanex holds the eleven exact routines and nothing else. The solvers
 * and models built on top of them live here: sparse elastic networks (cell
 * lists, sparse Hessians, grounded sparse Cholesky factorisations, selected
 * inversion, shift-invert Lanczos), direct-coupling models of alignments and
 * the structure reader every host shares.
 *
 * Conventions, the same for every function below:
 * - C linkage, names prefixed tvm_. Integers that count or index are int64_t
 *   unless a comment says otherwise; reals are IEEE 754 doubles; matrices are
 *   column-major.
 * - Every function that can fail returns an int status (TVM_OK = 0) and, when
 *   the caller passes a non-NULL tvm_status, writes its code and a one-line
 *   message there. Nothing is printed, no global or thread-local state is kept.
 * - Determinism: each result has a stated algorithm and a fixed order of every
 *   reduction, so the same input gives the same bits on every run and for
 *   every thread count. `threads` arguments: 0 or 1 run on the calling thread,
 *   k > 1 uses k threads, -1 every core this process may run on.
 * - Progress: long functions take an optional tvm_progress callback, called
 *   from the calling thread; a non-zero return asks the function to stop
 *   (status TVM_CANCELLED).
 * - Memory: a function that would need more memory than the caller allows
 *   (memory_limit bytes, 0 for no limit) refuses before allocating, with
 *   TVM_TOO_LARGE and the estimate in the message.
 */
#ifndef TOLVANEX_MODELS_H
#define TOLVANEX_MODELS_H

#include <stddef.h>
#include <stdint.h>

#define TVM_VERSION_STRING "0.1.0"

#ifndef TVM_API
#  if defined(TOLVANEX_MODELS_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#    define TVM_API __attribute__((visibility("default")))
#  else
#    define TVM_API
#  endif
#endif

#ifdef __cplusplus
#  define TVM_NOEXCEPT noexcept
extern "C" {
#else
#  define TVM_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Status and progress
 * ------------------------------------------------------------------------ */

enum {
  TVM_OK = 0,
  TVM_BAD_ARGUMENT = 1,   /* an argument outside its stated range */
  TVM_NOT_RIGID = 2,      /* an elastic network with loose nodes or pieces */
  TVM_OUT_OF_MEMORY = 3,  /* an allocation failed */
  TVM_TOO_LARGE = 4,      /* refused before starting: over memory_limit */
  TVM_IO_ERROR = 5,       /* a file cannot be read or does not parse */
  TVM_CANCELLED = 6,      /* the progress callback asked to stop */
  TVM_NUMERICAL = 7,      /* a solver did not converge or lost accuracy */
  TVM_INTERNAL = 8        /* a library fault: please report it */
};

#define TVM_MESSAGE_SIZE 1024

typedef struct tvm_status {
  int code;
  char message[TVM_MESSAGE_SIZE]; /* one line, NUL-terminated, no newline */
} tvm_status;

/* Called with what is being done ("factorising", "iteration"), how far
   (done of total; total 0 when unknown) and the caller's pointer. */
typedef int (*tvm_progress)(const char *stage, double done, double total,
                            void *user);

/* The library's version, "major.minor.patch". */
TVM_API const char *tvm_version(void) TVM_NOEXCEPT;

/* The number of cores this process may run on (its affinity mask). */
TVM_API int32_t tvm_available_cores(void) TVM_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Sparse elastic networks
 *
 * Exact fluctuations of anisotropic (ANM) and Gaussian (GNM) network models
 * of 2,000 to 100,000 nodes without a dense eigendecomposition. The chain:
 *
 *   tvm_contacts_find     contact pairs within a cut-off (cell lists, O(N))
 *   (host)                one spring constant per pair, from the pairs'
 *                         squared distances, by the host's own code
 *   tvm_enm_new           sparse Hessian (ANM, 3N x 3N) or Kirchhoff matrix
 *                         (GNM, N x N), grounded and factored (sparse
 *                         supernodal Cholesky)
 *   tvm_enm_fluctuations  and the other tvm_enm_ queries on the handle
 *   tvm_enm_free
 *
 * Coordinates are 3 x n column-major: node i's x, y, z at xyz[3i],
 * xyz[3i+1], xyz[3i+2] (a C-order n x 3 array; R passes t(coords)).
 * Node numbers are 0-based. For ANM, node i owns rows/columns 3i..3i+2 of
 * the Hessian (x, y, z); d = 3 for ANM and d = 1 for GNM below.
 *
 * Pseudo-inverse: H^+ = P G P, with G the inverse of the grounded matrix
 * (the rows/columns of a few fixed coordinates removed, zero-padded back)
 * and P the orthogonal projector off the null space (the six rigid-body
 * motions for ANM, the constant vector for GNM). Every result below is an
 * entry of H^+, i.e. the sum over every non-zero mode v_k of v v^T / lambda_k,
 * exact up to rounding (no mode subset). The derivation is in
 * src/sparse_network/enm.cpp.
 *
 * Threads and bits: the results are the same bits for every `threads`. The
 * factorisation is CHOLMOD's (sequential but for its own elementwise OpenMP
 * loops), the selected inversion runs subtrees and fixed panels on the
 * library's threads. For the duration of each call the library sets
 * OpenBLAS's process-wide thread count to 1 (BLAS routines round
 * differently for different thread counts) and, for threads <= 1, OpenMP's
 * max-active-levels to 0, restoring both before it returns: a host running
 * its own BLAS or OpenMP work in another thread at the same time shares
 * those settings meanwhile.
 * ------------------------------------------------------------------------ */

/* Contact pairs within a cut-off, held by the library. */
typedef struct tvm_contacts tvm_contacts;

/* Finds every pair i < j with squared distance s = (dx*dx + dy*dy) + dz*dz
 * <= cutoff*cutoff, d = xyz_i - xyz_j (the rule and the rounding of
 * contactDist, so the sparse and dense paths select the same pairs), by a
 * cell list with bins of the cut-off's size. Pairs are in a fixed order: i
 * ascending, then j ascending, for any thread count.
 * n >= 0; xyz 3n finite doubles; cutoff finite and > 0.
 * On TVM_OK *out holds a new object (free it with tvm_contacts_free); on any
 * failure *out is NULL. Errors: TVM_BAD_ARGUMENT (n < 0, NULL pointers, a
 * non-finite coordinate naming its node, a bad cut-off), TVM_TOO_LARGE (the
 * pair list, 24 bytes a pair, would exceed memory_limit bytes; 0 = no
 * limit), TVM_OUT_OF_MEMORY. */
TVM_API int tvm_contacts_find(int64_t n, const double *xyz, double cutoff,
                              int32_t threads, int64_t memory_limit,
                              tvm_contacts **out,
                              tvm_status *status) TVM_NOEXCEPT;

/* The number of pairs (0 for NULL). */
TVM_API int64_t tvm_contacts_count(const tvm_contacts *contacts) TVM_NOEXCEPT;

/* Copies the pairs into caller arrays of tvm_contacts_count() elements each
 * (any of them may be NULL to skip it): first nodes, second nodes (i < j),
 * squared distances s as defined above. */
TVM_API int tvm_contacts_copy(const tvm_contacts *contacts, int64_t *pair_i,
                              int64_t *pair_j, double *squared_distance,
                              tvm_status *status) TVM_NOEXCEPT;

TVM_API void tvm_contacts_free(tvm_contacts *contacts) TVM_NOEXCEPT;

enum {
  TVM_ENM_ANM = 1, /* 3N x 3N Hessian, six rigid-body zero modes */
  TVM_ENM_GNM = 2  /* N x N Kirchhoff matrix, one constant zero mode */
};

enum {
  TVM_ORDERING_DEFAULT = 0, /* the library's choice: nested dissection */
  TVM_ORDERING_NESTED_DISSECTION = 1, /* METIS graph partitioning */
  TVM_ORDERING_AMD = 2                /* approximate minimum degree */
};

/* A grounded, factored elastic network. Not safe to use from two threads at
 * once; separate handles are independent. */
typedef struct tvm_enm tvm_enm;

/* Builds, grounds and factors the network of n nodes with the npairs springs
 * (pair_i[p], pair_j[p]) of constants spring[p] (typically tvm_contacts'
 * pairs; any order; i != j; each unordered pair at most once).
 *   ANM: block (i,j) = -k d d^T / s, element (a,b) = ((-k*d_a)*d_b)/s with
 *        d = xyz_i - xyz_j and s = (dx*dx + dy*dy) + dz*dz; diagonal block
 *        of i = the sum of ((k*d_a)*d_b)/s over its springs in ascending
 *        partner node (contactDist/buildHess's roundings).
 *   GNM: element (i,j) = -k, diagonal = the sum of k in ascending partner.
 * model TVM_ENM_ANM or TVM_ENM_GNM; n >= 2 (ANM >= 3); xyz 3n finite
 * (read by GNM only to choose the grounded node); spring finite and >= 0 (a
 * zero spring is in the pattern but holds nothing); ordering a
 * TVM_ORDERING_ value; threads as in the conventions (the result bits do
 * not depend on it; later queries on the handle use it too).
 * memory_limit bytes (0 = no limit, but a job over the machine's physical
 * memory is refused): checked after the symbolic analysis and before any
 * numeric work against the lean peak (tvm_enm_memory_estimate).
 * When the factor and its selected inverse fit side by side within the
 * limit (or, without a limit, within 80% of physical memory) both are kept;
 * otherwise the job runs lean: the selected inverse is formed in the
 * factor's place and the first later solve (tvm_enm_block, _lowest_modes,
 * _residual) factorises again. Both ways give the same bits.
 * progress (may be NULL) is called at each stage, here and in the later
 * queries on the handle (selected inversion, solves, Lanczos steps).
 * loose_nodes (may be NULL, else n elements) and loose_count (may be NULL):
 * on TVM_NOT_RIGID the loose nodes, ascending, are written there (for a
 * network in pieces: every node outside the largest piece); on any other
 * outcome *loose_count = 0.
 * On TVM_OK *out holds a new handle (free it with tvm_enm_free); on any
 * failure *out is NULL. Errors: TVM_BAD_ARGUMENT (naming the argument, and
 * the pair or node), TVM_NOT_RIGID (ANM: a node with fewer than three
 * springs, a network in pieces, a pivot that is not positive beyond the
 * expected null space; GNM: a graph in pieces; the message names up to 10
 * loose nodes and the count), TVM_TOO_LARGE (with the estimate in bytes),
 * TVM_OUT_OF_MEMORY, TVM_CANCELLED. */
TVM_API int tvm_enm_new(int32_t model, int64_t n, const double *xyz,
                        int64_t npairs, const int64_t *pair_i,
                        const int64_t *pair_j, const double *spring,
                        int32_t ordering, int32_t threads,
                        int64_t memory_limit, tvm_progress progress,
                        void *progress_user, int64_t *loose_nodes,
                        int64_t *loose_count, tvm_enm **out,
                        tvm_status *status) TVM_NOEXCEPT;

/* The least peak memory in bytes with which tvm_enm_new and the later
 * fluctuation, pair and diagonal-block queries on its handle run (the lean
 * way: the matrix, the factor at its exact size from the symbolic analysis,
 * the kept blocks, the largest dense workspaces), written to *bytes, and
 * the factor's stored non-zero count to *factor_nonzeros (may be NULL).
 * tvm_enm_new refuses exactly the limits below *bytes. Arguments as in
 * tvm_enm_new (springs are not needed: the pattern decides; the estimate is
 * for one thread); no numeric work is done. tvm_enm_block and
 * tvm_enm_lowest_modes check their own workspaces on top. Errors:
 * TVM_BAD_ARGUMENT, TVM_NOT_RIGID (the same structural checks),
 * TVM_OUT_OF_MEMORY. */
TVM_API int tvm_enm_memory_estimate(int32_t model, int64_t n,
                                    const double *xyz, int64_t npairs,
                                    const int64_t *pair_i,
                                    const int64_t *pair_j, int32_t ordering,
                                    int64_t *bytes, int64_t *factor_nonzeros,
                                    tvm_status *status) TVM_NOEXCEPT;

/* Every node's mean-square fluctuation: out[i] = trace of the d x d diagonal
 * block of H^+ (ANM) or H^+_ii (GNM); n elements. The first call of this,
 * tvm_enm_diagonal_blocks or tvm_enm_pair_covariances computes the selected
 * inverse (kept on the handle). */
TVM_API int tvm_enm_fluctuations(tvm_enm *enm, double *out,
                                 tvm_status *status) TVM_NOEXCEPT;

/* Every node's d x d diagonal block of H^+, column-major, node after node:
 * d*d*n elements (ANM: out[9i + a + 3b] = H^+(3i+a, 3i+b)). */
TVM_API int tvm_enm_diagonal_blocks(tvm_enm *enm, double *out,
                                    tvm_status *status) TVM_NOEXCEPT;

/* The d x d blocks H^+(i, j) of npairs node pairs, d*d elements per pair,
 * column-major (ANM: out[9p + a + 3b] = H^+(3i+a, 3j+b)). Each pair must be
 * a spring of the network or i == j (the entries the selected inverse holds);
 * for other pairs use tvm_enm_block. Errors: TVM_BAD_ARGUMENT naming the
 * first pair out of range or not a spring (nothing written). */
TVM_API int tvm_enm_pair_covariances(tvm_enm *enm, int64_t npairs,
                                     const int64_t *pair_i,
                                     const int64_t *pair_j, double *out,
                                     tvm_status *status) TVM_NOEXCEPT;

/* The full block of H^+ on the rows and columns of m chosen nodes (any
 * order, no repeats, 1 <= m), by solves with the factor: (d m) x (d m)
 * elements column-major, row/column d*r + a for node nodes[r], coordinate a.
 * Refused with TVM_TOO_LARGE when its workspace (about 8 (d m) (d n) bytes
 * plus the output) exceeds the handle's memory_limit. */
TVM_API int tvm_enm_block(tvm_enm *enm, int64_t m, const int64_t *nodes,
                          double *out, tvm_status *status) TVM_NOEXCEPT;

/* The k lowest non-zero modes (1 <= k <= d n - null dimension), by
 * shift-invert Lanczos on the existing factor (no second factorisation):
 * the operator is P G P on the complement of the null space, whose largest
 * eigenvalues theta = 1/lambda belong to the lowest modes. Full
 * reorthogonalisation (twice) against the null basis and every earlier
 * Lanczos vector, a fixed start vector (node-index based, no random
 * numbers); the basis grows until each of the k Ritz pairs (theta, v) has
 * ||(P G P) v - theta v|| <= tolerance * theta, which makes the
 * eigenvalues accurate to about tolerance^2 relative and the vectors to
 * about tolerance / (relative gap). tolerance in [1e-14, 1e-2], or 0 for
 * the default 1e-10. The basis is capped at min(d n - null dimension,
 * max(4 k, k + 300)) vectors.
 * eigenvalues: k ascending; vectors: (d n) x k column-major, unit length,
 * the sign fixed so that the element of largest magnitude (the first such
 * in index order) is positive. Errors: TVM_BAD_ARGUMENT, TVM_NUMERICAL (not
 * converged within the iteration limit), TVM_TOO_LARGE (the Lanczos basis
 * would exceed memory_limit), TVM_CANCELLED. */
TVM_API int tvm_enm_lowest_modes(tvm_enm *enm, int64_t k, double tolerance,
                                 double *eigenvalues, double *vectors,
                                 tvm_status *status) TVM_NOEXCEPT;

/* A check of the factorisation the hosts can print: for four fixed probe
 * vectors x (deterministic, node-index based), y = (P G P) x and
 * r = ||H y - P x|| / ||P x||; *residual = the largest r (about 1e-14
 * times the condition number for a sound factor). */
TVM_API int tvm_enm_residual(tvm_enm *enm, double *residual,
                             tvm_status *status) TVM_NOEXCEPT;

/* Facts about a handle (0 for NULL). */
TVM_API int64_t tvm_enm_node_count(const tvm_enm *enm) TVM_NOEXCEPT;
TVM_API int32_t tvm_enm_model(const tvm_enm *enm) TVM_NOEXCEPT;
/* The dimension of the null space projected off (ANM 6, GNM 1). */
TVM_API int64_t tvm_enm_null_dimension(const tvm_enm *enm) TVM_NOEXCEPT;
/* The ordering actually used (a TVM_ORDERING_ value other than DEFAULT). */
TVM_API int32_t tvm_enm_ordering(const tvm_enm *enm) TVM_NOEXCEPT;
/* The factor's stored entries and bytes (values and indices). */
TVM_API int64_t tvm_enm_factor_nonzeros(const tvm_enm *enm) TVM_NOEXCEPT;
TVM_API int64_t tvm_enm_factor_bytes(const tvm_enm *enm) TVM_NOEXCEPT;
/* The grounded nodes (ANM 3: three, two and one coordinates fixed; GNM 1),
 * written to out (3 elements); returns how many. */
TVM_API int32_t tvm_enm_grounded_nodes(const tvm_enm *enm,
                                       int64_t *out) TVM_NOEXCEPT;
/* The peak estimate in bytes for the way the handle runs (kept or lean). */
TVM_API int64_t tvm_enm_memory_bytes(const tvm_enm *enm) TVM_NOEXCEPT;

TVM_API void tvm_enm_free(tvm_enm *enm) TVM_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Structure files
 * ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------
 * Direct couplings: sequence weights, mean field, OMES, SCA
 * ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------
 * Pseudo-likelihood Potts models
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
