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

/* The first model of a PDB or mmCIF file, gzipped or not (told from the
 * content: gzip by its magic bytes, mmCIF by a first line `data_...`; the
 * mmCIF text is parsed by gemmi). Every host reads its atoms here, so one
 * file gives the same atoms and the same doubles in Python, R and the
 * command line: coordinates, occupancies and B-factors are the correctly
 * rounded doubles of the file's text.
 *
 * What is kept:
 * - one record per atom (chain, residue number, insertion code, atom name)
 *   by the alternate-location policy: TVM_ALTLOC_A (blank and A; an atom
 *   listed only at other locations is dropped, and with it a residue whose
 *   C-alpha is), TVM_ALTLOC_LETTER (blank and `altloc_letter`, the same way;
 *   a letter the file does not use is an error naming the ones it uses),
 *   TVM_ALTLOC_OCCUPANCY (the highest occupancy, the first listed on ties),
 *   TVM_ALTLOC_FIRST (the first listed). A record repeating an earlier one
 *   (same atom, same location) is a duplicate: the first is kept, and the
 *   residue is counted under TVM_COUNT_DUPLICATE_RESIDUES, not as an
 *   alternate location;
 * - the residues of `chain` (every chain when NULL) that have a C-alpha
 *   atom, in the order of their first record; a C-alpha of a HETATM record
 *   only for an amino acid and only with `hetero` (counted otherwise under
 *   TVM_COUNT_HETERO_SKIPPED).
 * The atom arrays hold every kept atom of the kept residues (only their
 * C-alpha atoms with `calpha_only`), residue by residue. Fewer than
 * `min_calpha` C-alpha atoms, a missing chain, a non-finite coordinate of
 * a kept atom and every parse problem are TVM_IO_ERROR with one line naming
 * the file (and its line where there is one). memory_limit (bytes, 0 for
 * none) refuses a file whose reading would need more, with the estimate. */

enum {
  TVM_ALTLOC_A = 0,
  TVM_ALTLOC_OCCUPANCY = 1,
  TVM_ALTLOC_FIRST = 2,
  TVM_ALTLOC_LETTER = 3
};

typedef struct tvm_structure_options {
  const char *chain;      /* NULL for every chain */
  int32_t altloc_policy;  /* TVM_ALTLOC_* */
  char altloc_letter;     /* for TVM_ALTLOC_LETTER */
  int32_t hetero;         /* non-zero: amino acids of HETATM records too */
  int32_t calpha_only;    /* non-zero: only C-alpha atoms in the atom arrays */
  int32_t min_calpha;     /* fewer C-alpha atoms kept is an error (0: none) */
  size_t memory_limit;    /* bytes, 0 for no limit */
} tvm_structure_options;

/* The result, owned by the library: read its arrays with the accessors
   below (valid until tvm_structure_free), then free it. */
typedef struct tvm_structure tvm_structure;

TVM_API int tvm_structure_read(const char *path, const tvm_structure_options *options,
                               tvm_structure **result, tvm_status *status) TVM_NOEXCEPT;
TVM_API void tvm_structure_free(tvm_structure *structure) TVM_NOEXCEPT;

/* Counts. */
enum {
  TVM_COUNT_ATOMS = 0,              /* entries of the atom arrays */
  TVM_COUNT_RESIDUES = 1,           /* kept residues (one C-alpha each) */
  TVM_COUNT_RECORDS_READ = 2,       /* atom records of the first model */
  TVM_COUNT_ALTLOC_RESIDUES = 3,    /* residues with alternate locations */
  TVM_COUNT_DUPLICATE_RESIDUES = 4, /* residues with repeated atom records */
  TVM_COUNT_HETERO_TAKEN = 5,       /* C-alpha atoms from HETATM records */
  TVM_COUNT_HETERO_SKIPPED = 6,     /* amino acids of HETATM records left out */
  TVM_COUNT_ALTLOC_DROPPED = 7,     /* residues whose C-alpha is only at
                                       locations the policy does not keep */
  TVM_COUNT_FORMAT = 8,             /* 0 PDB, 1 mmCIF */
  TVM_COUNT_RECORDS = 9             /* entries of the record arrays */
};
TVM_API int64_t tvm_structure_count(const tvm_structure *structure,
                                    int32_t which) TVM_NOEXCEPT;

/* Per kept atom: coordinates (3 per atom, x y z), B-factors, occupancies. */
enum { TVM_COORDINATES = 0, TVM_BFACTORS = 1, TVM_OCCUPANCIES = 2 };
TVM_API const double *tvm_structure_reals(const tvm_structure *structure,
                                          int32_t which) TVM_NOEXCEPT;

/* Integer columns. Per atom: residue number, index of its residue, its
   0-based line in the file (-1 for mmCIF). Per residue: the atom index of
   its C-alpha, N, C and C-beta (-1 when absent or not in the arrays). Per
   record (every atom record of a kept residue, at every location and
   duplicates included, in file order): its line and its residue, so that a
   copy of the file can give all of them the residue's value. */
enum {
  TVM_ATOM_RESIDUE_NUMBER = 0,
  TVM_ATOM_RESIDUE = 1,
  TVM_ATOM_LINE = 2,
  TVM_RESIDUE_CA = 3,
  TVM_RESIDUE_N = 4,
  TVM_RESIDUE_C = 5,
  TVM_RESIDUE_CB = 6,
  TVM_RECORD_LINE = 7,
  TVM_RECORD_RESIDUE = 8
};
TVM_API const int64_t *tvm_structure_integers(const tvm_structure *structure,
                                              int32_t which) TVM_NOEXCEPT;

/* Text columns. TVM_TEXT_WIDTH bytes per atom, NUL-padded (names longer
   than 7 characters are an error at reading): chain id, residue name, atom
   name, element. One byte per atom (a space for blank): insertion code,
   alternate location, record type ('A' ATOM, 'H' HETATM). One byte per
   residue: the one-letter code of its residue name ('X' when unknown). */
#define TVM_TEXT_WIDTH 8
enum {
  TVM_CHAIN = 0,
  TVM_RESIDUE_NAME = 1,
  TVM_ATOM_NAME = 2,
  TVM_ELEMENT = 3,
  TVM_INSERTION_CODE = 4,
  TVM_ALTLOC = 5,
  TVM_RECORD_TYPE = 6,
  TVM_ONE_LETTER = 7
};
TVM_API const char *tvm_structure_text(const tvm_structure *structure,
                                       int32_t which) TVM_NOEXCEPT;

/* NUL-terminated notes for the hosts' messages: the alternate-location
   letters the file uses ("AB"), and the first few residues with duplicate
   records and those dropped by the policy ("GLY 5 (chain A), ..."). */
enum { TVM_NOTE_ALTLOC_LETTERS = 0, TVM_NOTE_DUPLICATES = 1, TVM_NOTE_DROPPED = 2 };
TVM_API const char *tvm_structure_note(const tvm_structure *structure,
                                       int32_t which) TVM_NOEXCEPT;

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

/* A Potts model of an alignment (codes: nrow x ncol, column-major, each in
   [0, q), 2 <= q <= 64) fitted by maximising its symmetric pseudo-likelihood.
   Parameters: fields h_i(a) and couplings J_ij(a, b) for i < j, every state
   (the gap too). Laid out in one vector x of ncol q + P q^2 doubles
   (P = ncol (ncol - 1) / 2): h_i(a) at a + i q, then the pairs' blocks in
   row order (0,1), (0,2), ..., (0,ncol-1), (1,2), ..., J_ij(a, b) at
   a + b q inside its block (a the state of i, b of j).
   The objective:
     f(x) = sum_i sum_n w_n (log sum_c exp z_i^n(c) - z_i^n(x_i^n))
            + lambda_h sum h^2 + lambda_j sum_{i<j} sum_ab J_ij(a,b)^2,
     z_i^n(a) = h_i(a) + sum_{j != i} J_ij(a, x_j^n)   (J_ji(b, a) = J_ij(a, b)),
   i.e. -sum_n w_n sum_i log P(x_i^n | x_\i^n) plus the L2 penalty, which
   fixes the gauge (no gauge constraint in the fit). weights: nrow doubles,
   finite and >= 0 (tvm_sequence_weights), or NULL for 1 each; sequences of
   weight 0 take no part in any sum (as if left out). The usual
   penalties are lambda_h = 0.01 and lambda_j = 0.01 (q - 1) (ncol - 1): each
   field enters one conditional, each coupling block two, and a column's
   conditional spreads its (q - 1) free states over ncol - 1 partners.
   Order of the sums: z_i^n from h_i(a) adding j = 0, 1, ... in turn; the
   log-sum-exp shifted by max_c z; each column's sum over sequences in row
   order; the columns' sums in column order; then (that + lambda_h sum h^2)
   + lambda_j sum J^2, sum J^2 over fixed chunks of 32768 entries added in
   order. The gradient of a pair block is (conditional i + conditional j) +
   2 lambda_j J; the two contributions are added commutatively, so no result
   depends on the thread count or the schedule. */

/* Bytes a fit of nrow x ncol codes of q states needs on `threads` threads
   with `history` L-BFGS pairs: (3 + 2 history) parameter vectors, two rows of
   blocks (2 ncol q qp doubles, qp = q rounded up to 4) per thread, the codes'
   row index: at q = 21 about (3 + 2 history) 1.76 (ncol / 1000)^2 GB,
   10.2 GB at ncol = 800 with history 3. */
TVM_API int tvm_plm_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t threads,
                           int32_t history, double *bytes, tvm_status *status) TVM_NOEXCEPT;

/* The objective f(x) and its gradient (x and gradient: ncol q + P q^2
   doubles in the layout above; gradient assigned) of the model above. */
TVM_API int tvm_plm_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                              const double *weights, double lambda_h, double lambda_j,
                              int32_t threads, const double *x, double *objective,
                              double *gradient, tvm_status *status) TVM_NOEXCEPT;

/* Fits the model by L-BFGS (history pairs in [1, 64]; 3 is the usual: the
   fit then holds 9 parameter vectors) from the independent-column start:
   couplings 0, h_i(a) = log f_i(a) - mean_c log f_i(c) with
   f_i(a) = (c_i(a) + 1/q) / (Meff + 1), c_i the weighted counts in row
   order. Weak Wolfe line search by bisection and doubling from the unit
   step (1 / ||g|| on the first iteration and after a reset), constants 1e-4
   and 0.9, at most 40 evaluations. Stops when ||g|| <= tolerance ||g_0||
   (Euclidean norms over every parameter, g_0 the gradient at the start;
   tolerance > 0, 1e-3 the usual), or after max_iterations (>= 0) steps, or
   when a line search finds no step (then the last point of sufficient
   decrease is kept); *converged is 1 only in the first case. Every vector
   operation runs over fixed chunks, partial sums added in chunk order.
   Scores (ncol x ncol, assigned, symmetric, zero diagonal): each block in
   the zero-sum gauge over all q states,
     J'(a,b) = ((J(a,b) - mean_b' J(a,b')) - mean_a' J(a',b)) + mean J,
   the means sums in state order over q, then the Frobenius norm over the
   states but `gap` (-1: none; 20 for the protein alphabet), summed b then a.
   No correction is applied (the hosts apply APC). fields (ncol q) and
   couplings (P q^2) receive the fitted h and J in the layout above unless
   NULL. *objective, *gradient_norm (||g|| at the end), *iterations and
   *converged (1 when the tolerance was met) are written unless NULL.
   Refused with TVM_TOO_LARGE over memory_limit bytes (0: no limit;
   tvm_plm_memory gives the need). Progress after each iteration: the stage
   "iteration K: objective F, gradient norm G", done K of max_iterations.
   Nothing is written unless the fit completes (TVM_OK). */
TVM_API int tvm_plm_fit(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                        const double *weights, double lambda_h, double lambda_j,
                        double tolerance, int32_t max_iterations, int32_t history,
                        int32_t gap, int32_t threads, int64_t memory_limit,
                        tvm_progress progress, void *user, double *scores, double *fields,
                        double *couplings, double *objective, double *gradient_norm,
                        int32_t *iterations, int32_t *converged,
                        tvm_status *status) TVM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
