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
 * ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------
 * Structure files
 * ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------
 * Direct couplings: sequence weights, mean field, OMES, SCA
 * ------------------------------------------------------------------------ */

/* Alignments: codes is nrow x ncol, column-major (the code of sequence n in
   column i at n + i * nrow), each code in [0, q) (for OMES and SCA in
   [0, ncodes)). q (and ncodes) at most 1024 for the scores, 65535 for the
   weights. */

/* Sequence weights. weights[n] = 1 / (the number of sequences similar to
   sequence n, itself included); *meff (if not NULL) their sum, in row order.
   Two sequences are similar when d / ncol < 1 - threshold, d the number of
   columns at which their codes differ and both sides doubles: every code is
   a symbol, so a gap (the excluded code) facing a gap is a match and facing
   a residue a mismatch. threshold in [0, 1] (0.8 is the usual). The result
   does not depend on threads (the counts are integers). weights: nrow
   doubles, assigned. */
TVM_API int tvm_sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                 double threshold, int32_t threads, double *weights,
                                 double *meff, tvm_status *status) TVM_NOEXCEPT;

/* Bytes the mean-field model of an nrow x ncol alignment of q states needs:
   its correlation matrix of (ncol (q - 1))^2 doubles and its frequencies. */
TVM_API int tvm_mean_field_memory(int64_t nrow, int64_t ncol, int32_t q, double *bytes,
                                  tvm_status *status) TVM_NOEXCEPT;

/* Direct information of every pair of columns under the mean-field Potts
   model (di: ncol x ncol, assigned, symmetric, zero diagonal).
   Frequencies weighted by weights (nrow doubles >= 0, or NULL for 1 each)
   over their sum Meff, mixed with a uniform pseudo-count of weight
   pseudocount in (0, 1) (0.5 is the usual); the connected correlations over
   every state but `reference` (one state of [0, q), the gauge's zero: the
   last amino acid, Y = 19, for the protein alphabet) inverted by LAPACK's
   dpotrf and dpotri; each pair's two-site model fitted to the two columns'
   marginals by alternating field updates from uniform fields until no entry
   moves by more than 1e-4. The pair frequencies and the pair scores run on
   `threads` threads, each pair from its own data in a fixed order, so
   `threads` changes no bit. The inverse has the bits of the LAPACK in use:
   OpenBLAS's depend on its own thread count, which the hosts fix (one
   thread unless asked) around this call. Refused with TVM_TOO_LARGE over
   memory_limit bytes (0: no limit; tvm_mean_field_memory gives the need),
   TVM_NUMERICAL if the correlations are not positive definite. Progress:
   "pair frequencies", "inverting the correlations", "direct information". */
TVM_API int tvm_mean_field_di(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                              int32_t reference, const double *weights, double pseudocount,
                              int32_t threads, int64_t memory_limit, tvm_progress progress,
                              void *user, double *di, tvm_status *status) TVM_NOEXCEPT;

/* OMES and SCA read codes in [0, ncodes), ncodes >= q: codes q .. ncodes-1
   are ambiguous letters whose count is shared among the q states by shares
   ((ncodes - q) x q, column-major: the share of state s for code q + c at
   c + s * (ncodes - q); each row in [0, 1] summing to 1; NULL when
   ncodes == q). A pair of ambiguous codes shares its count by the product
   of their shares. Frequencies are counts over nrow, unweighted. */

/* OMES of every pair of columns (omes: ncol x ncol, assigned, zero
   diagonal): N sum over state pairs with f_i(s) f_j(t) > 0 of
   (f_ij(s,t) - f_i(s) f_j(t))^2 / (f_i(s) f_j(t)), every state (gaps too)
   counted, s then t in code order. */
TVM_API int tvm_omes(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q, int32_t ncodes,
                     const double *shares, int32_t threads, tvm_progress progress, void *user,
                     double *omes, tvm_status *status) TVM_NOEXCEPT;

/* SCA of every pair of columns (sca: ncol x ncol, assigned, the diagonal
   too): with background[s] in [0, 1) (0: the state takes no part, as the
   gap), phi_i(s) = log(f_i(s) (1 - b_s) / ((1 - f_i(s)) b_s)) where
   0 < f_i(s) < 1 (else 0), each column's weights w_i = phi_i u_i projected
   on u_i = phi_i f_i / |phi_i f_i|, and
   SCA_ij = |sum_s sum_t w_i(s) w_j(t) (f_ij(s,t) - f_i(s) f_j(t))|, one sum
   in s then t order. */
TVM_API int tvm_sca(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q, int32_t ncodes,
                    const double *shares, const double *background, int32_t threads,
                    tvm_progress progress, void *user, double *sca, tvm_status *status) TVM_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Pseudo-likelihood Potts models
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
