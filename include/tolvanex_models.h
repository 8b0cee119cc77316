/*
 * tolvanex_models.h - the public interface of libTolvanexModels, the
 * companion of libTolvanex.
 *
 * libTolvanex holds the eleven exact routines and nothing else. The solvers
 * and models built on top of them live here, one section per topic, each
 * with its own prefix: the run context (tvm_context_), sparse elastic
 * networks (tvm_contacts_, tvm_enm_), dense eigenpairs (tvm_eigen_), the
 * structure files (tvm_structure_), direct couplings (tvm_dca_), the
 * pseudo-likelihood Potts model (tvm_plm_) and coevolution scores and their
 * evaluation (tvm_coev_). It is one header, long as it is, so that a caller
 * reads the whole contract in one place, as with libTolvanex's.
 *
 * Conventions, the same for every function below:
 * - C linkage, names prefixed tvm_. Integers that count or index are int64_t
 *   unless a comment says otherwise; reals are IEEE 754 doubles; matrices are
 *   column-major unless a section says otherwise.
 * - Every function that does work takes a tvm_context as its last argument:
 *   threads, the memory budget, progress and its user data, the BLAS and
 *   instruction-set policies in; the status, the estimate, the peak, the
 *   disk used and the time per stage out. It returns its status code
 *   (TVM_OK = 0) and writes the code and a one-line message into the
 *   context's status. Accessors of an object the library made, and pure
 *   functions of their arguments (tvm_format_size, tvm_accuracy_bound,
 *   ...), take no context; tvm_parse_size, whose refusal quotes the text,
 *   takes one for its status alone. Nothing is printed; no global or
 *   thread-local state is kept but one count: of the calls holding
 *   OpenBLAS's process-wide thread count at one (TVM_BLAS_SINGLE), so that
 *   overlapping calls on several host threads give the host its count back
 *   only when the last of them ends.
 * - Determinism: each result has a stated algorithm and a fixed order of every
 *   reduction, so the same input gives the same bits on every run and for
 *   every thread count (context threads: 0 or 1 the calling thread, k > 1
 *   k threads, -1 every core this process may run on).
 * - Progress: the context's tvm_progress callback, called from the calling
 *   thread; a non-zero return asks the function to stop (TVM_CANCELLED,
 *   the outputs untouched).
 * - Memory: a function that would need more memory than the context allows
 *   (memory_limit bytes, 0 for no limit, TVM_MEMORY_BUDGET for the budget
 *   rule) refuses before allocating, with TVM_TOO_LARGE, the estimate in
 *   estimate_bytes and one wording: "<what> needs about X; the budget is Y
 *   (source)"; every job has an estimator.
 */
#ifndef TOLVANEX_MODELS_H
#define TOLVANEX_MODELS_H

#include <stddef.h>
#include <stdint.h>

/* The interface's version. 0.2 made every function that does work take a
   tvm_context (below) in place of its separate threads, memory_limit,
   progress and status arguments. */
#define TVM_VERSION_MAJOR 0
#define TVM_VERSION_MINOR 2
#define TVM_VERSION_PATCH 0
#define TVM_VERSION_STRING "0.2.0"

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

/* ------------------------------------------------------------------------
 * The run context
 *
 * Every function that does work takes a tvm_context, as the last argument:
 * the controls of the run in, its status and statistics out. Initialise it
 * once with tvm_context_init, change the controls you want, then pass it to
 * each call; a call resets the statistics and the status at entry and fills
 * them before it returns. One context serves one call at a time (two calls
 * in flight on two threads take two contexts). A NULL context runs with the
 * defaults and reports nothing (the return code still says what happened).
 * Accessors of an object the library made (counts, copies, frees) take no
 * context: they do no work that could fail on a budget.
 * ------------------------------------------------------------------------ */

/* The budget rule: the limit is the environment variable
   TOLVANEX_MEMORY_LIMIT when set (a size as tvm_parse_size reads it; 0 no
   limit), else what this process may still use: MemAvailable of
   /proc/meminfo, or what is left under this process's cgroup memory limit
   (v2 memory.max less memory.current, v1 memory.limit_in_bytes less
   memory.usage_in_bytes) when that is smaller. */
#define TVM_MEMORY_BUDGET ((int64_t)-1)

enum {
  TVM_BLAS_SINGLE = 0, /* OpenBLAS fixed at one thread around the call's BLAS
                          work (its threaded kernels round differently for
                          each thread count): the same bits everywhere */
  TVM_BLAS_HOST = 1    /* BLAS threads left as the host set them: faster
                          LAPACK on many cores, bits that may follow
                          OpenBLAS's thread count */
};

enum {
  TVM_ISA_AUTO = 0,     /* the best this CPU has, unless TOLVANEX_ISA says
                           "baseline" or "avx2" */
  TVM_ISA_BASELINE = 1, /* x86-64 baseline kernels */
  TVM_ISA_AVX2 = 2,     /* AVX2 kernels without fused multiply-adds */
  TVM_ISA_AVX2_FMA = 3  /* AVX2 with the multiply-adds proven exact (the CPU
                           must have FMA; otherwise as TVM_ISA_AVX2) */
};
/* Every instruction set gives the same bits; the choice changes speed. */

#define TVM_CONTEXT_STAGES 16
#define TVM_STAGE_NAME_SIZE 48

/* A stage of the call and the wall-clock seconds spent in it. Stages are
   named by the progress reports (the text before any ':', less a trailing
   count: "iteration 7: objective ..." is the stage "iteration"), in the
   order they began; a stage entered twice is one entry. */
typedef struct tvm_stage_time {
  char name[TVM_STAGE_NAME_SIZE];
  double seconds;
} tvm_stage_time;

typedef struct tvm_context {
  /* Set by tvm_context_init to sizeof(tvm_context); a context of another
     layout is refused with TVM_BAD_ARGUMENT. */
  int64_t size;

  /* Controls (in) */
  int32_t threads;       /* 0 or 1 the calling thread, k > 1 k threads, -1
                            every core this process may run on (default 1) */
  int32_t blas;          /* TVM_BLAS_SINGLE (default) or TVM_BLAS_HOST */
  int32_t isa;           /* TVM_ISA_AUTO (default) or a TVM_ISA_ value */
  int32_t reserved_;     /* zero */
  int64_t memory_limit;  /* bytes the call may use: > 0 that many, 0 no limit,
                            TVM_MEMORY_BUDGET (default) the budget rule */
  tvm_progress progress; /* NULL (default) for none */
  void *progress_user;   /* handed to progress */
  const char *scratch_directory; /* where work that does not fit in memory
                            may go (NULL: TMPDIR, else /tmp); the library
                            removes what it writes there before it returns */

  /* Statistics (out), reset at each call's entry */
  int64_t budget_bytes;  /* the limit in force (0: none) */
  char budget_source[64]; /* where it came from: "memory_limit",
                            "TOLVANEX_MEMORY_LIMIT", "MemAvailable in
                            /proc/meminfo", ... ("" without a limit) */
  int64_t estimate_bytes; /* the call's own estimate of its peak, the figure
                            checked against the limit (0: the call has no
                            estimate worth stating, under 1 MiB) */
  int64_t peak_bytes;    /* the most the call's accounted buffers (work
                            arrays, factors, results it holds) held at once */
  int64_t disk_bytes;    /* the most it had in scratch_directory at once */
  double seconds;        /* the call's wall-clock time */
  int32_t threads_used;  /* the threads it ran on */
  int32_t stage_count;   /* entries of stages */
  tvm_stage_time stages[TVM_CONTEXT_STAGES];

  /* The status (out): TVM_OK and "" or the failure and its line. */
  tvm_status status;
} tvm_context;

/* The defaults above; the statistics zero. */
TVM_API void tvm_context_init(tvm_context *context) TVM_NOEXCEPT;

/* The budget a call with this context runs under, by the rule of
   memory_limit: *bytes the limit (0 for none), and context->budget_bytes
   and budget_source set as a call would set them. Errors: TVM_BAD_ARGUMENT
   (NULL bytes, a context of another layout, TOLVANEX_MEMORY_LIMIT not a
   size, quoted). Every host reads the budget here, so the command line,
   Python and R refuse alike. */
TVM_API int tvm_memory_budget(int64_t *bytes, tvm_context *context) TVM_NOEXCEPT;

/* The library's version, "major.minor.patch". */
TVM_API const char *tvm_version(void) TVM_NOEXCEPT;

/* The number of cores this process may run on (its affinity mask). */
TVM_API int32_t tvm_available_cores(void) TVM_NOEXCEPT;

/* A memory size typed by a person, in bytes: the one reading every host
   shares (command line, Python, R, the environment variable TOLVANEX_MEMORY_LIMIT).
   A number (digits, an optional fraction and exponent: 4, 1.5, 2e3) and an
   optional unit, case-insensitive, spaces allowed around either:
     B; K, KB, KiB; M, MB, MiB; G, GB, GiB; T, TB, TiB
   Every unit is a power of 1024 (K = KB = KiB = 1024 bytes). A number
   without a unit is GiB ("4" is 4 GiB, not 4 bytes). The bytes are the
   exact value rounded down. Zero ("0", "0G", "0.0") is 0, the word every
   memory_limit of this library reads as no limit; a non-zero size below 1
   byte, more than 64 TiB or any other text is TVM_BAD_ARGUMENT, the message
   quoting the text in context->status. The context (NULL allowed: the code
   only) carries the status alone: no budget is resolved, so the reading
   works whatever TOLVANEX_MEMORY_LIMIT holds. */
TVM_API int tvm_parse_size(const char *text, int64_t *bytes, tvm_context *context) TVM_NOEXCEPT;

/* Bytes in the words every message of this library states a size in: binary
   units, one decimal ("9.5 GiB", "1.5 KiB"), whole bytes below 1 KiB
   ("12 B"). Writes the text and its NUL into text (32 bytes always suffice);
   TVM_BAD_ARGUMENT, text untouched, when text is NULL or capacity too small.
   The hosts print their own sizes through it, so a refusal from C, Python
   or R reads alike. */
TVM_API int tvm_format_size(double bytes, char *text, size_t capacity) TVM_NOEXCEPT;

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
 * src/models/sparse_network/enm.cpp.
 *
 * Threads and bits: the results are the same bits for every context's
 * `threads`. The factorisation is CHOLMOD's (sequential but for its own
 * elementwise OpenMP loops), the selected inversion runs subtrees and fixed
 * panels on the library's threads. With the context's blas TVM_BLAS_SINGLE
 * (the default) the library sets OpenBLAS's process-wide thread count to 1
 * for the duration of each call (BLAS routines round differently for
 * different thread counts); TVM_BLAS_HOST leaves it as the host set it (the
 * bits may then follow it). For threads <= 1 it also sets OpenMP's
 * max-active-levels to 0. Both are restored before the call returns: a host
 * running its own BLAS or OpenMP work in another thread at the same time
 * shares those settings meanwhile.
 *
 * Memory: each call refuses a job over its context's budget before the work
 * it would not finish (TVM_TOO_LARGE, with the estimate), and reports that
 * estimate in estimate_bytes and its measured high-water mark in peak_bytes:
 * CHOLMOD's own accounting (its memory_usage high-water, the factor and its
 * workspaces) plus the library's large buffers (the matrix, the null basis,
 * the kept blocks, the selected inversion's and Lanczos' work arrays). A
 * query on a handle counts the handle's resident memory as held, and its
 * estimate is that memory and the query's own work on top (a lean handle's
 * solves add a second factorisation's workspace); tvm_enm_block and
 * tvm_enm_lowest_modes refuse when their work alone exceeds the budget.
 *
 * A handle made by tvm_enm_new keeps nothing of the context it was made
 * with but the kept-or-lean choice below: each query runs with the threads,
 * BLAS policy, budget and progress callback of the context it is given.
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
 * pair list, 24 bytes a pair, would exceed the context's budget),
 * TVM_OUT_OF_MEMORY. */
TVM_API int tvm_contacts_find(int64_t n, const double *xyz, double cutoff,
                              tvm_contacts **out,
                              tvm_context *context) TVM_NOEXCEPT;

/* The number of pairs (0 for NULL). */
TVM_API int64_t tvm_contacts_count(const tvm_contacts *contacts) TVM_NOEXCEPT;

/* Copies the pairs into caller arrays of tvm_contacts_count() elements each
 * (any of them may be NULL to skip it): first nodes, second nodes (i < j),
 * squared distances s as defined above. TVM_BAD_ARGUMENT for NULL contacts,
 * its only failure. */
TVM_API int tvm_contacts_copy(const tvm_contacts *contacts, int64_t *pair_i,
                              int64_t *pair_j, double *squared_distance) TVM_NOEXCEPT;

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
 * TVM_ORDERING_ value. The context's budget (without a limit, the
 * machine's physical memory: a larger job is refused all the same) is
 * checked after the symbolic analysis and before any numeric work against
 * the lean peak (tvm_enm_memory_estimate), which is the call's
 * estimate_bytes.
 * When the factor and its selected inverse fit side by side within the
 * budget (without a limit, within physical memory) both are kept;
 * otherwise the job runs lean: the selected inverse is formed in the
 * factor's place and the first later solve (tvm_enm_block, _lowest_modes)
 * factorises again; the residual check's few solves are taken from the
 * factor just before it is overwritten, so tvm_enm_residual needs no second
 * factorisation. Both ways give the same bits.
 * The context's progress is called at each stage ("assembling", "ordering",
 * "factorising", "rigidity check"); the queries report theirs to their own
 * contexts ("selected inversion", "refactorising", "block", "lanczos").
 * loose_nodes (may be NULL, else n elements) and loose_count (may be NULL):
 * on TVM_NOT_RIGID the loose nodes, ascending, are written there (for a
 * network in pieces: every node outside the largest piece); on any other
 * outcome *loose_count = 0.
 * On TVM_OK *out holds a new handle (free it with tvm_enm_free); on any
 * failure *out is NULL. Errors: TVM_BAD_ARGUMENT (naming the argument, and
 * the pair or node), TVM_NOT_RIGID (ANM: a node with fewer than three
 * springs, a network in pieces, a pivot that is not positive, more zero
 * modes than the rigid motions by the rule of tvm_zero_mode_tolerance;
 * GNM: a graph in pieces; the message names up to 10 loose nodes and the
 * count), TVM_TOO_LARGE (the estimate in estimate_bytes),
 * TVM_OUT_OF_MEMORY, TVM_CANCELLED. */
TVM_API int tvm_enm_new(int32_t model, int64_t n, const double *xyz,
                        int64_t npairs, const int64_t *pair_i,
                        const int64_t *pair_j, const double *spring,
                        int32_t ordering, int64_t *loose_nodes,
                        int64_t *loose_count, tvm_enm **out,
                        tvm_context *context) TVM_NOEXCEPT;

/* The least peak memory in bytes with which tvm_enm_new and the later
 * fluctuation, pair and diagonal-block queries on its handle run (the lean
 * way: the matrix, the factor at its exact size from the symbolic analysis,
 * the kept blocks, the largest dense workspaces), written to *bytes, and
 * the factor's stored non-zero count to *factor_nonzeros (may be NULL).
 * tvm_enm_new refuses exactly the budgets below *bytes. Arguments as in
 * tvm_enm_new (springs are not needed: the pattern decides; the estimate is
 * for one thread whatever the context's threads); no numeric work is done,
 * and nothing is refused on the budget (the analysis's own memory is the
 * call's peak_bytes, *bytes its estimate_bytes). tvm_enm_block and
 * tvm_enm_lowest_modes check their own workspaces on top. Errors:
 * TVM_BAD_ARGUMENT, TVM_NOT_RIGID (the same structural checks),
 * TVM_OUT_OF_MEMORY. */
TVM_API int tvm_enm_memory_estimate(int32_t model, int64_t n,
                                    const double *xyz, int64_t npairs,
                                    const int64_t *pair_i,
                                    const int64_t *pair_j, int32_t ordering,
                                    int64_t *bytes, int64_t *factor_nonzeros,
                                    tvm_context *context) TVM_NOEXCEPT;

/* Every node's mean-square fluctuation: out[i] = trace of the d x d diagonal
 * block of H^+ (ANM) or H^+_ii (GNM); n elements. The first call of this,
 * tvm_enm_diagonal_blocks or tvm_enm_pair_covariances computes the selected
 * inverse (kept on the handle), on the context's threads, its selected
 * inversion's workspaces sized to the context's budget; that call's
 * estimate_bytes is the peak of that plan (tvm_enm_memory_bytes when the
 * threads and the budget are those the handle was made with). */
TVM_API int tvm_enm_fluctuations(tvm_enm *enm, double *out,
                                 tvm_context *context) TVM_NOEXCEPT;

/* Every node's d x d diagonal block of H^+, column-major, node after node:
 * d*d*n elements (ANM: out[9i + a + 3b] = H^+(3i+a, 3i+b)). */
TVM_API int tvm_enm_diagonal_blocks(tvm_enm *enm, double *out,
                                    tvm_context *context) TVM_NOEXCEPT;

/* The d x d blocks H^+(i, j) of npairs node pairs, d*d elements per pair,
 * column-major (ANM: out[9p + a + 3b] = H^+(3i+a, 3j+b)). Each pair must be
 * a spring of the network or i == j (the entries the selected inverse holds);
 * for other pairs use tvm_enm_block. Errors: TVM_BAD_ARGUMENT naming the
 * first pair out of range or not a spring (nothing written). */
TVM_API int tvm_enm_pair_covariances(tvm_enm *enm, int64_t npairs,
                                     const int64_t *pair_i,
                                     const int64_t *pair_j, double *out,
                                     tvm_context *context) TVM_NOEXCEPT;

/* The full block of H^+ on the rows and columns of m chosen nodes (any
 * order, no repeats, 1 <= m), by solves with the factor: (d m) x (d m)
 * elements column-major, row/column d*r + a for node nodes[r], coordinate a.
 * Refused with TVM_TOO_LARGE when its workspace (about 8 (d m) (d n) bytes
 * plus the output) exceeds the context's budget. */
TVM_API int tvm_enm_block(tvm_enm *enm, int64_t m, const int64_t *nodes,
                          double *out, tvm_context *context) TVM_NOEXCEPT;

/* The k lowest non-zero modes (1 <= k <= d n - null dimension), by block
 * shift-invert Lanczos on the existing factor (no second factorisation):
 * the operator is P G P on the complement of the null space, whose largest
 * eigenvalues theta = 1/lambda belong to the lowest modes. Every copy of a
 * repeated eigenvalue is returned (a symmetric assembly's levels): the
 * Krylov space grows from a block of b = min(6, d n - null dimension)
 * fixed start vectors (an integer hash of the coordinate index and the
 * column, no random numbers), so it holds min(b, multiplicity) vectors of
 * every eigenspace; when an accepted level shows b converged copies (it
 * may have more) the run starts again with a block twice as wide. Each step
 * is one solve of b columns; full reorthogonalisation (classical
 * Gram-Schmidt of the block against every earlier Lanczos vector, twice,
 * then modified Gram-Schmidt inside the block, the null basis projected off
 * after each pass); after every step with at least k vectors, the block
 * tridiagonal projected matrix's eigenpairs (LAPACK dsyev, one BLAS
 * thread) give the Ritz pairs, and the k largest are accepted once each has
 * ||(P G P) v - theta v|| <= tolerance * theta, which makes the
 * eigenvalues accurate to about tolerance^2 relative and the vectors to
 * about tolerance / (relative gap). tolerance in [1e-14, 1e-2], or 0 for
 * the default 1e-10. The basis is capped at min(d n - null dimension,
 * max(4 k, k + 450)) vectors. Every sum runs in a fixed order: the same
 * bits on every run and thread count.
 * eigenvalues: k ascending; vectors: (d n) x k column-major, unit length,
 * the sign fixed so that the element of largest magnitude (the first such
 * in index order) is positive. Errors: TVM_BAD_ARGUMENT, TVM_NUMERICAL (not
 * converged within the iteration limit), TVM_TOO_LARGE (the Lanczos basis
 * would exceed the context's budget), TVM_CANCELLED. */
TVM_API int tvm_enm_lowest_modes(tvm_enm *enm, int64_t k, double tolerance,
                                 double *eigenvalues, double *vectors,
                                 tvm_context *context) TVM_NOEXCEPT;

/* A check of the factorisation the hosts can print: for four fixed probe
 * vectors x (deterministic, node-index based), y = (P G P) x and
 * r = ||H y - P x|| / ||P x||; *residual = the largest r (about 1e-14
 * times the condition number for a sound factor). G's solves come from the
 * factor the selected inverse was formed from (in a lean run, solved just
 * before the inversion overwrote it), so the check is of that factor. */
TVM_API int tvm_enm_residual(tvm_enm *enm, double *residual,
                             tvm_context *context) TVM_NOEXCEPT;

/* The rigidity rule of both solvers, the sparse one here and the hosts'
 * dense eigendecompositions: an eigenvalue at most TVM_ZERO_MODE_TOLERANCE
 * times the largest is a zero mode, and a network is rigid when exactly its
 * rigid motions (ANM 6, GNM 1) are. tvm_enm_new measures both extremes
 * without an eigendecomposition: lambda_max by Lanczos on H, the lowest
 * non-zero lambda_min by shift-invert Lanczos on its factor (fixed start
 * vector, at most 40 steps each, stopped once the Ritz residual is 1e-2 of
 * the value or the value grows by at most 1e-4 of itself in a step; both
 * measured again to a residual of 1e-10 in up to 120 steps when
 * lambda_min / lambda_max is within a factor 4 of the tolerance), and
 * refuses with TVM_NOT_RIGID when lambda_min <= tolerance *
 * lambda_max (the message counts the zero modes found and names the nodes
 * the softest motion moves most). */
#define TVM_ZERO_MODE_TOLERANCE 1e-8
TVM_API double tvm_zero_mode_tolerance(void) TVM_NOEXCEPT;

/* The relative accuracy stated for results of a network of condition
 * number c = lambda_max / lambda_min (either solver): min(1, max(1e-12,
 * 100 * 2^-52 * c)), NaN for c <= 0 or NaN (the floor: a dense
 * eigendecomposition's sums over every mode round at about 1e-13). It bounds the largest relative difference of
 * two sound solutions' fluctuations; digits left = -log10 of it. */
TVM_API double tvm_accuracy_bound(double condition) TVM_NOEXCEPT;

/* What the rigidity check of tvm_enm_new measured: *lambda_min (the lowest
 * non-zero eigenvalue), *lambda_max, *condition = lambda_max / lambda_min
 * and *accuracy = tvm_accuracy_bound(condition); any pointer may be NULL.
 * Estimates from a few Lanczos steps: a few digits each. Errors:
 * TVM_BAD_ARGUMENT (NULL handle). */
TVM_API int tvm_enm_condition(const tvm_enm *enm, double *lambda_min,
                              double *lambda_max, double *condition,
                              double *accuracy,
                              tvm_context *context) TVM_NOEXCEPT;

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
/* The peak estimate in bytes for the way the handle runs (kept or lean), as
 * tvm_enm_new planned it on its context's threads and budget. */
TVM_API int64_t tvm_enm_memory_bytes(const tvm_enm *enm) TVM_NOEXCEPT;
/* The peak estimate in bytes of a job that takes the k lowest modes
 * (tvm_enm_lowest_modes) and no inverse: the factorisation, then the factor
 * beside the block Lanczos basis (its capped vectors, the block of 6 being
 * made, the 6-column solve and the projected eigenproblem; a run that must
 * widen its block checks its wider needs again), 0 for NULL or k < 1. */
TVM_API int64_t tvm_enm_modes_memory_bytes(const tvm_enm *enm, int64_t k) TVM_NOEXCEPT;

TVM_API void tvm_enm_free(tvm_enm *enm) TVM_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Dense symmetric eigendecomposition (tvm_eigen_)
 *
 * The eigenpairs of the dense elastic networks (every host's Hessian or
 * Kirchhoff matrix) come from this one entry, so that one matrix gives one
 * set of bits in every host: the same LAPACK driver for the same request,
 * called the same way, and one sign rule.
 * ------------------------------------------------------------------------ */

enum {
  TVM_EIGEN_AUTO = 0, /* every eigenpair: dsyevr's, or divide and conquer on repeated levels */
  TVM_EIGEN_EVR = 1, /* dsyevr: relatively robust representations */
  TVM_EIGEN_EVD = 2  /* dsyevd: divide and conquer (every eigenpair only) */
};

/* The `count` lowest eigenpairs of the symmetric n x n matrix (column-major,
 * its lower triangle read; the upper one is never read).
 *   TVM_EIGEN_EVR, count == n: dsyevr over every eigenpair (range 'A');
 *   TVM_EIGEN_EVR, count < n:  dsyevr over the lowest count only (range 'I',
 *                              1..count): other roundings than range 'A';
 *   TVM_EIGEN_EVD:             dsyevd, count must be n;
 *   TVM_EIGEN_AUTO, count == n: the driver chosen by the spectrum: dsyevr's
 *                              steps one by one (dsytrd on dsyevr's
 *                              workspace, dstemr, dormtr), between them
 *                              dsterf's eigenvalues of the tridiagonal form
 *                              (O(n^2)); when at least a quarter of them lie
 *                              within 1e-8 max|lambda| of a neighbour (the
 *                              repeated levels of a symmetric assembly,
 *                              where MRRR is slow) the vectors come from
 *                              dstedc (divide and conquer) and the same
 *                              dormtr instead. Otherwise (compact inputs)
 *                              the bits are dsyevr's (TVM_EIGEN_EVR), as
 *                              for a matrix dsyevr would scale and n = 1.
 *                              The rule reads the matrix alone, never
 *                              threads or timing. The divide-and-conquer
 *                              path holds n^2 + 4 n more doubles, counted in
 *                              estimate_bytes whichever path runs;
 *   TVM_EIGEN_AUTO, count < n: as TVM_EIGEN_EVR.
 * Always uplo 'L', abstol 0 and the optimal workspace from LAPACK's query.
 * values: count doubles, ascending; vectors: n x count column-major (must
 * not overlap matrix), unit length, each with the sign rule: its component
 * of largest magnitude is positive, the first such in index order deciding
 * on ties (so -v gives back v's bits). matrix is destroyed (it is LAPACK's
 * workspace).
 * Threads and bits: OpenBLAS's thread count changes dsyevr's and dsyevd's
 * last bits, so with the context's blas TVM_BLAS_SINGLE (the default) the
 * library sets it to 1 for the duration of the call (process-wide, restored
 * before it returns); the bits then depend only on the LAPACK build and the
 * CPU it selects its kernels for. TVM_BLAS_HOST leaves it as the host set
 * it (faster on many cores; the bits may follow it). The call's
 * estimate_bytes and peak_bytes count LAPACK's workspace (from its query).
 * n from 1 to INT32_MAX; 1 <= count <= n; every element of the lower triangle
 * finite. Errors: TVM_BAD_ARGUMENT (naming the argument, or the first element
 * that is not finite), TVM_NUMERICAL (LAPACK did not converge),
 * TVM_OUT_OF_MEMORY (LAPACK's workspace: a few dozen doubles and ten integers a
 * row). */
TVM_API int tvm_eigen_symmetric(int64_t n, double *matrix, int64_t count,
                                int32_t driver, double *values, double *vectors,
                                tvm_context *context) TVM_NOEXCEPT;

/* The largest eigenvalue of the same symmetric n x n matrix (column-major,
 * its lower triangle read; meant for the positive semi-definite Hessians and
 * Kirchhoff matrices of the elastic networks): a Lanczos estimate by the
 * estimator of tvm_enm_new's lambda_max (fixed start vector, full
 * reorthogonalisation), stopped once the largest Ritz value's residual is at
 * most 1e-10 of it or after 120 steps (n at most). The Ritz value is not
 * above the true one but by rounding; where the top of the spectrum is well
 * separated (the shipped structures) it agrees with dsyevr's value to about
 * 1e-15, where it is clustered (a long uniform rod) 120 steps may leave a
 * few parts in 1e6. Each step is one product with the lower triangle in a fixed order,
 * without BLAS, so the bits depend on the matrix alone, not on any thread
 * count. A subset of the lowest eigenpairs (count < n) judges its zero modes
 * against it, by the rule of tvm_zero_mode_tolerance, as every eigenpair and
 * the sparse solver do. matrix is only read (the strict upper triangle not
 * even that), so the same matrix then goes to tvm_eigen_symmetric without a
 * copy. About 120 products with the matrix at most: a few per cent of the
 * subset's own reduction to tridiagonal form at 3,000 residues; memory 121 n
 * doubles. Errors: TVM_BAD_ARGUMENT (n out of range, NULL, an element of the
 * lower triangle not finite), TVM_NUMERICAL, TVM_OUT_OF_MEMORY. */
TVM_API int tvm_eigen_largest(int64_t n, double *matrix, double *value,
                              tvm_context *context) TVM_NOEXCEPT;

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
 * the file (and its line where there is one). The context's memory_limit
 * refuses a file whose reading would need more (TVM_TOO_LARGE, naming the
 * estimate): about 11 times its text, the text and the parsed records;
 * estimate_bytes reports that estimate, peak_bytes the most the text, the
 * records and the result held at once. */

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
} tvm_structure_options;

/* The result, owned by the library: read its arrays with the accessors
   below (valid until tvm_structure_free), then free it. */
typedef struct tvm_structure tvm_structure;

TVM_API int tvm_structure_read(const char *path, const tvm_structure_options *options,
                               tvm_structure **result, tvm_context *context) TVM_NOEXCEPT;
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

/* Per kept atom: coordinates (3 per atom, x y z), B-factors, occupancies.
   A record without a B-factor (a PDB line cut short before columns 61-66 or
   blank there; an mmCIF value ? or ., or no B_iso_or_equiv) has NaN. */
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

/* Text columns handed to the writers below: `count` values of `width`
   bytes each, value k at data + k * width, NUL-padded when shorter (a value
   of exactly `width` bytes has no NUL), as tvm_structure_text gives them
   and as a numpy array of dtype S<width> lies in memory. */
typedef struct tvm_text_column {
  const char *data;
  int64_t width;
} tvm_text_column;

/* What of a structure a PDB file's fixed columns cannot hold: one column
   of chain id, five of atom serial, four of residue number, three of
   residue name, four of atom name, %8.3f coordinates. Past them a PDB
   writer cuts or wraps (chains AA and AB become A, atom 100000 becomes 0),
   so a host refuses PDB output for such a structure and names these
   reasons. Any column may be empty (count 0, NULL data). */
typedef struct tvm_pdb_columns {
  int64_t atoms;                  /* the atoms the file would number */
  int64_t chain_count;            /* chain ids, one per atom or residue */
  tvm_text_column chains;
  int64_t number_count;           /* residue numbers */
  const int64_t *numbers;
  int64_t residue_name_count;
  tvm_text_column residue_names;
  int64_t atom_name_count;
  tvm_text_column atom_names;
  int64_t coordinate_count;       /* coordinates, in any order */
  const double *coordinates;
} tvm_pdb_columns;

/* The reasons, one phrase per line ("\n" between them, none after the
   last; "" when a PDB file holds everything), in this order and these
   words:
     chain ids of several characters: AA, AB, AC, ... of 72 chains
     100,000 atoms, at most 99,999
     residue numbers 10000 to 10002, outside -999 to 9999
     coordinates from -3.8 to 12345.7 A, outside -999.999 to 9999.999
     residue names of more than 3 characters: LONG
     atom names of more than 4 characters: CA1234
   (the first three different values in order of appearance, then ", ...";
   lengths in characters of the UTF-8 text; the smallest and largest number
   outside the range; coordinates as %g, and none when one is NaN).
   *length is the length of the text; it is written into text, NUL ended,
   when capacity exceeds it, else TVM_BAD_ARGUMENT (call again with
   *length + 1 bytes). */
TVM_API int tvm_structure_pdb_limits(const tvm_pdb_columns *columns, char *text,
                                     size_t capacity, int64_t *length,
                                     tvm_context *context) TVM_NOEXCEPT;

/* Atoms for an mmCIF _atom_site loop, one row each, every column `count`
   long: record type ('A' ATOM, 'H' HETATM, one byte per atom), element
   ("" is written ?), atom name, alternate location (blank: .), residue
   name, chain id, insertion code (blank: ?); residue numbers; xyz (3 per
   atom, x y z), occupancies and B-factors; models (NULL: every atom in
   model 1). The numbers are written as the shortest text that reads back
   as the same double (Python's repr: 26.266, 1.0, 1e-05, nan), the
   coordinates with xyz_decimals decimals instead when that is 0 or more
   (%.*f). */
typedef struct tvm_mmcif_atoms {
  int64_t count;
  const char *record_type;
  tvm_text_column element, atom_name, altloc, residue_name, chain, insertion_code;
  const int64_t *residue_number;
  const double *xyz;
  const double *occupancy;
  const double *bfactor;
  const int64_t *model;
  int32_t xyz_decimals;           /* -1: shortest text */
} tvm_mmcif_atoms;

/* Where an mmCIF copy goes and how it is named. The data block is named
   after `name`, a file name: its last path component before the first '.',
   letters, digits, '-', '_', '.' and non-ASCII characters but spaces kept,
   anything else '_' ("tolvanex" when that is empty); then _entry.id, the
   title (its blanks folded to single spaces) as _struct.title when not
   blank, and the _atom_site loop with the columns group_PDB id type_symbol
   label_atom_id label_alt_id label_comp_id label_asym_id label_seq_id (.,
   the entity's own numbering being unknown) pdbx_PDB_ins_code Cartn_x
   Cartn_y Cartn_z occupancy B_iso_or_equiv auth_seq_id auth_comp_id
   auth_asym_id auth_atom_id pdbx_PDB_model_num, closed by '#'.
   A value is bare unless it holds a blank, starts with one of _#$'"[];,
   is . or ?, or starts with data_, loop_, save_, global_ or stop_ (in any
   case); such a value goes in single quotes, else in double quotes when it
   holds a single one, else in a text field. An empty value is '.'; a value
   with a line break is TVM_BAD_ARGUMENT. With gzip the file is one gzip
   member that depends on the text alone (deflate level 9, no name, time 0,
   operating system unknown). The whole text is made before the file is
   opened, so a bad value writes nothing; a failure to open or write the
   file is TVM_IO_ERROR "cannot write <path>: <reason>" (the hosts give the
   path of their staged file). estimate_bytes states the text's expected
   size, peak_bytes what the text (and its gzip copy) held. */
typedef struct tvm_mmcif_output {
  const char *path;
  const char *name;
  const char *title;              /* NULL or "" for none */
  int32_t gzip;
} tvm_mmcif_output;

/* The kept atoms of a structure (or any atoms) as mmCIF. */
TVM_API int tvm_structure_write_mmcif(const tvm_mmcif_output *output,
                                      const tvm_mmcif_atoms *atoms,
                                      tvm_context *context) TVM_NOEXCEPT;

/* Every ATOM and HETATM record of a PDB file's text (every model, location
   and repeated record, in file order; lines end at "\n", a "\r" before it
   dropped) as mmCIF, each value as its text in the file (numbers trimmed,
   ? when blank), the model from its MODEL record; but the records on the
   0-based lines record_line[k] get record_bfactor[k] (written as the
   shortest text of the double), and those on element_line[k] the element
   element[k] when it is not empty (the reader's elements of the kept
   atoms, TVM_ATOM_LINE). Without one, a record's element is
   columns 77-78, else told from its atom name's columns 13-14 (two letters
   when the name starts in column 13, one when it starts in column 14).
   The text of the copy the hosts write of a PDB input, whose atoms may
   carry what the kept atoms do not (other models, locations, ligands). */
TVM_API int tvm_structure_write_pdb_as_mmcif(const tvm_mmcif_output *output,
                                             const char *pdb_text, int64_t pdb_length,
                                             int64_t records, const int64_t *record_line,
                                             const double *record_bfactor,
                                             int64_t elements, const int64_t *element_line,
                                             tvm_text_column element,
                                             tvm_context *context) TVM_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Direct couplings: sequence weights, mean field, OMES, SCA
 *
 * Every job has an estimator of its peak (tvm_dca_*_memory, bytes through
 * an out-parameter, the context's threads counted where the job holds
 * per-thread tables); the job itself states the same estimate in
 * context->estimate_bytes, refuses with TVM_TOO_LARGE ("... needs about X;
 * the budget is Y (source)") before it allocates when the estimate is over
 * the context's budget, and reports what its buffers held in peak_bytes.
 * A cancellation (the context's progress returning non-zero) is
 * TVM_CANCELLED and leaves the outputs as they were.
 * ------------------------------------------------------------------------ */

/* Alignments: codes is nrow x ncol, column-major (the code of sequence n in
   column i at n + i * nrow), each code in [0, q) (for OMES and SCA in
   [0, ncodes)). q (and ncodes) at most 1024 for the scores, 65535 for the
   weights. */

/* Bytes the sequence weights of an nrow x ncol alignment need: a row-major
   copy of the codes (2 bytes a code) and a count per sequence (8 bytes). */
TVM_API int tvm_dca_weights_memory(int64_t nrow, int64_t ncol, int64_t *bytes,
                                   tvm_context *context) TVM_NOEXCEPT;

/* Sequence weights. weights[n] = 1 / (the number of sequences similar to
   sequence n, itself included); *meff (if not NULL) their sum, in row order.
   Two sequences are similar when their identity is above the threshold:
   with m the number of the ncol columns at which their codes are equal and
   the threshold read to the nearest millionth, N / 10^6, when
   m * 10^6 > N * ncol, in integers (exactly 80% is not above 0.8). Every
   code is a symbol, so a gap (the excluded code) facing a gap is a match and
   facing a residue a mismatch. threshold in [0, 1] (0.8 is the usual). The
   result does not depend on threads (the counts are integers). weights: nrow
   doubles, assigned. Progress: the stage "sequence weights", done the
   blocks of 64 rows compared with every later row, of ceil(nrow / 64); the
   early blocks hold more pairs than the late ones. */
TVM_API int tvm_dca_sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                     double threshold, double *weights, double *meff,
                                     tvm_context *context) TVM_NOEXCEPT;

/* Bytes the mean-field model of an nrow x ncol alignment of q states needs:
   its correlation matrix of (ncol (q - 1))^2 doubles, its frequencies
   (ncol q doubles) and a weight per sequence. */
TVM_API int tvm_dca_mean_field_memory(int64_t nrow, int64_t ncol, int32_t q, int64_t *bytes,
                                      tvm_context *context) TVM_NOEXCEPT;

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
   the context's threads, each pair from its own data in a fixed order, so
   the thread count changes no bit. The inverse has the bits of the LAPACK
   in use: OpenBLAS's depend on its own thread count, so with TVM_BLAS_SINGLE
   (the default) the library fixes OpenBLAS at one thread around dpotrf and
   dpotri, restoring the host's count after (the same bits on every host);
   TVM_BLAS_HOST leaves OpenBLAS as the host set it (faster on wide
   alignments, that thread count's bits). Refused with TVM_TOO_LARGE over
   the budget (tvm_dca_mean_field_memory gives the need), TVM_NUMERICAL if
   the correlations are not positive definite. Progress: "pair frequencies"
   and "direct information" by columns done; "inverting the correlations
   (D x D)" every quarter second while LAPACK works, done the seconds so far
   and total 0 (no fraction is known), then done 1 of 1 (a cancellation
   there is honoured when the inverse ends). */
TVM_API int tvm_dca_mean_field_di(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                  int32_t reference, const double *weights, double pseudocount,
                                  double *di, tvm_context *context) TVM_NOEXCEPT;

/* OMES and SCA read codes in [0, ncodes), ncodes >= q: codes q .. ncodes-1
   are ambiguous letters whose count is shared among the q states by shares
   ((ncodes - q) x q, column-major: the share of state s for code q + c at
   c + s * (ncodes - q); each row in [0, 1] summing to 1; NULL when
   ncodes == q). A pair of ambiguous codes shares its count by the product
   of their shares. Frequencies are counts over nrow, unweighted. */

/* Bytes OMES of ncol columns needs: the shares (ncodes q doubles), the
   single frequencies (ncol q) and a q x q pair table per thread. */
TVM_API int tvm_dca_omes_memory(int64_t ncol, int32_t q, int32_t ncodes, int64_t *bytes,
                                tvm_context *context) TVM_NOEXCEPT;

/* OMES of every pair of columns (omes: ncol x ncol, assigned, zero
   diagonal): N sum over state pairs with f_i(s) f_j(t) > 0 of
   (f_ij(s,t) - f_i(s) f_j(t))^2 / (f_i(s) f_j(t)), every state (gaps too)
   counted, s then t in code order. Progress: "OMES" by columns done. */
TVM_API int tvm_dca_omes(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                         int32_t ncodes, const double *shares, double *omes,
                         tvm_context *context) TVM_NOEXCEPT;

/* Bytes SCA of ncol columns needs: OMES's and the columns' weights (ncol q
   doubles). */
TVM_API int tvm_dca_sca_memory(int64_t ncol, int32_t q, int32_t ncodes, int64_t *bytes,
                               tvm_context *context) TVM_NOEXCEPT;

/* SCA of every pair of columns (sca: ncol x ncol, assigned, the diagonal
   too): with background[s] in [0, 1) (0: the state takes no part, as the
   gap), phi_i(s) = log(f_i(s) (1 - b_s) / ((1 - f_i(s)) b_s)) where
   0 < f_i(s) < 1 (else 0), each column's weights w_i = phi_i u_i projected
   on u_i = phi_i f_i / |phi_i f_i|, and
   SCA_ij = |sum_s sum_t w_i(s) w_j(t) (f_ij(s,t) - f_i(s) f_j(t))|, one sum
   in s then t order. Progress: "SCA" by columns done. */
TVM_API int tvm_dca_sca(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                        int32_t ncodes, const double *shares, const double *background,
                        double *sca, tvm_context *context) TVM_NOEXCEPT;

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
   finite and >= 0 (tvm_dca_sequence_weights), or NULL for 1 each; sequences
   of weight 0 take no part in any sum (as if left out). The usual
   penalties are lambda_h = 0.01 and lambda_j = 0.01 (q - 1) (ncol - 1): each
   field enters one conditional, each coupling block two, and a column's
   conditional spreads its (q - 1) free states over ncol - 1 partners.
   Order of the sums: z_i^n from h_i(a) adding j = 0, 1, ... in turn; the
   log-sum-exp shifted by max_c z; each column's sum over sequences in row
   order; the columns' sums in column order; then (that + lambda_h sum h^2)
   + lambda_j sum J^2, sum J^2 over fixed chunks of 32768 entries added in
   order. The gradient of a pair block is (conditional i + conditional j) +
   2 lambda_j J; the two contributions are added commutatively, so no result
   depends on the thread count or the schedule. The context's threads run
   the columns and the vector passes; its isa picks the sweep's kernels
   (every one gives the same bits). */

/* Bytes a fit of nrow x ncol codes of q states needs on the context's
   threads with `history` L-BFGS pairs (in [1, 64]): (3 + 2 history)
   parameter vectors (x, the gradient, the direction and the pairs), two rows of
   blocks (2 ncol q qp doubles, qp = q rounded up to 4) per thread, the
   codes' row index: at q = 21 about (3 + 2 history) 1.64 (ncol / 1000)^2
   GiB, 9.5 GiB at ncol = 800 with history 3. */
TVM_API int tvm_plm_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t history,
                           int64_t *bytes, tvm_context *context) TVM_NOEXCEPT;

/* The objective f(x) and its gradient (x and gradient: ncol q + P q^2
   doubles in the layout above; gradient assigned) of the model above.
   Its estimate (and refusal) is the fit's without the parameter vectors,
   which here are the caller's: tvm_plm_memory less its (3 + 2 history). */
TVM_API int tvm_plm_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                              const double *weights, double lambda_h, double lambda_j,
                              const double *x, double *objective, double *gradient,
                              tvm_context *context) TVM_NOEXCEPT;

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
   Refused with TVM_TOO_LARGE over the budget (tvm_plm_memory gives the
   need). Progress after each iteration: the stage
   "iteration K: objective F, gradient norm G", done K of max_iterations.
   Nothing is written unless the fit completes (TVM_OK). */
TVM_API int tvm_plm_fit(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                        const double *weights, double lambda_h, double lambda_j,
                        double tolerance, int32_t max_iterations, int32_t history,
                        int32_t gap, double *scores, double *fields, double *couplings,
                        double *objective, double *gradient_norm, int32_t *iterations,
                        int32_t *converged, tvm_context *context) TVM_NOEXCEPT;

/* Asymmetric pseudo-likelihood. Each column r's conditional model, fields
   h_r(a) and couplings J_rj(a, b) to every other column j (a the state of
   r, b of j), fitted on its own: column r minimises
     f_r = sum_n w_n (log sum_c exp z_r^n(c) - z_r^n(x_r^n))
           + lambda_h sum_a h_r(a)^2 + lambda_j sum_{j != r} sum_ab J_rj(a,b)^2,
     z_r^n(a) = h_r(a) + sum_{j != r} J_rj(a, x_j^n),
   with no tie between J_rj and J_jr, so one column's fit holds O(ncol q^2)
   parameters and the columns are independent work. The usual penalties are
   lambda_h = 0.01 and lambda_j = 0.005 (q - 1) (ncol - 1), half the
   symmetric fit's: summed over r, f_r at J_jr = J_rj^T is then the
   symmetric objective, each block's penalty counted once per direction.
   The sums in the order of the symmetric fit's conditional (the same
   sweep), then (f + lambda_h sum h^2) + lambda_j sum J^2, sum J^2 over
   chunks of 32768 entries added in order. Each column runs the symmetric
   fit's L-BFGS on one thread from its independent-column start (couplings
   0, h_r as tvm_plm_fit starts it), with the same line search and
   stopping rule on that column's own gradient: ||g_r|| <= tolerance
   ||g_r,0||. Couplings in the callers' layout: per column ncol blocks of
   q^2, J_rj(a, b) at j q^2 + a + b q, block r zero. Scores: a pair's block
   (J_ij + J_ji^T) / 2 (i < j), then the zero-sum gauge and the Frobenius
   norm without `gap` exactly as tvm_plm_fit scores (no correction). Columns
   go to the context's threads in blocks of 16, progress after each block:
   "columns: K of N fitted". No result depends on the thread count or on
   how the columns are split between calls. */

/* Bytes the whole fit (tvm_plm_fit_asymmetric) needs on the context's
   threads: per thread (3 + 2 history) column vectors of qp (1 + ncol q)
   doubles (qp = q rounded up to 4), the codes' copy and row index
   (8 nrow ncol), and the blocks waiting for their partner direction, at
   most floor(ncol/2) ceil(ncol/2) q^2 doubles, and a copy of the scores
   and fields (nothing is written before the fit completes): about 2.3 GB at 5,000 x
   1,500, q = 21, 4 threads, history 3. tvm_plm_fit_columns needs the same
   without the waiting blocks and the copies (its outputs are the caller's). */
TVM_API int tvm_plm_asymmetric_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t history,
                                      int64_t *bytes, tvm_context *context) TVM_NOEXCEPT;

/* Column `column`'s objective f_r at fields (q doubles) and couplings
   (ncol q^2, the callers' layout; block `column` ignored), its gradient in
   the same layouts (block `column` zero). */
TVM_API int tvm_plm_column_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                     const double *weights, double lambda_h, double lambda_j,
                                     int64_t column, const double *fields, const double *couplings,
                                     double *objective, double *gradient_fields,
                                     double *gradient_couplings, tvm_context *context) TVM_NOEXCEPT;

/* Fits columns [first, first + count): fields (count q, unless NULL) and
   couplings (count ncol q^2, row k for column first + k) assigned; per
   column (each unless NULL, count entries) the final objective, ||g||,
   iterations and converged (1 when the tolerance was met). The same
   columns give the same bits whatever range they were fitted in. Refused
   over the budget (tvm_plm_asymmetric_memory less the waiting blocks and
   the copies: its outputs are the caller's). */
TVM_API int tvm_plm_fit_columns(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                const double *weights, double lambda_h, double lambda_j,
                                double tolerance, int32_t max_iterations, int32_t history,
                                int64_t first, int64_t count, double *fields, double *couplings,
                                double *objective, double *gradient_norm, int32_t *iterations,
                                int32_t *converged, tvm_context *context) TVM_NOEXCEPT;

/* Scores of the pairs between two ranges of columns fitted by
   tvm_plm_fit_columns (couplings_a: count_a rows from column first_a,
   couplings_b likewise): scores (ncol x ncol) at (i, j) and (j, i) for i in
   range a, j in range b, i != j; nothing else written. Pass one range as
   both to score the pairs within it. */
TVM_API int tvm_plm_asymmetric_scores(int64_t ncol, int32_t q, int32_t gap, int64_t first_a,
                                      int64_t count_a, const double *couplings_a, int64_t first_b,
                                      int64_t count_b, const double *couplings_b, double *scores,
                                      tvm_context *context) TVM_NOEXCEPT;

/* The whole asymmetric fit: every column fitted, each pair scored once both
   directions are known (a block waits only while its partner is not yet
   fitted). scores (ncol x ncol, symmetric, zero diagonal) assigned; fields
   (ncol q) unless NULL; *objective the sum of the columns' f_r in column
   order, *gradient_norm the Euclidean norm over every column's gradient,
   *iterations the most any column took, *converged the number of columns
   that met the tolerance (each unless NULL). Refused over the budget
   (tvm_plm_asymmetric_memory). Nothing is written unless it completes. */
TVM_API int tvm_plm_fit_asymmetric(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                   const double *weights, double lambda_h, double lambda_j,
                                   double tolerance, int32_t max_iterations, int32_t history,
                                   int32_t gap, double *scores, double *fields, double *objective,
                                   double *gradient_norm, int32_t *iterations, int32_t *converged,
                                   tvm_context *context) TVM_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Elastic network models: the numbers around the solvers
 *
 * What every host's ANM and GNM compute around the routines and the sparse
 * solver: the spring constants of each family and the sequence
 * separations, the line from predicted fluctuations to experimental
 * B-factors (overall and per chain), the dense path's own sums (the
 * Kirchhoff matrix, the pseudo-inverse's diagonal, the modes' block on
 * chosen rows) and its check of a mode subset, the diagnosis of a network
 * that is not rigid (its pieces, their gap, the nodes a free motion
 * moves), the memory estimates and the choice of solver. Written once here
 * so that Python, R and the command line give the same bits and the same
 * decisions.
 * ------------------------------------------------------------------------ */

/* Spring families (tvm_enm_springs). */
enum {
  TVM_SPRINGS_CUTOFF = 0,         /* 1 at every pair */
  TVM_SPRINGS_CONSTANT = 1,       /* `parameter` at every pair */
  TVM_SPRINGS_INVERSE_SQUARE = 2, /* 1 / (r * r) */
  TVM_SPRINGS_HINSEN = 3          /* Hinsen's C-alpha force field */
};

/* The default floor on distances of Hinsen's springs, in angstrom. */
#define TVM_HINSEN_RMIN 2.9

/* The spring constant of each of `count` pairs from its distance r in
 * angstrom (distance[p]; with `squared` non-zero distance[p] is the squared
 * distance and r = sqrt of it, correctly rounded):
 *   CUTOFF         1.0
 *   CONSTANT       parameter (finite; the hosts check its sign)
 *   INVERSE_SQUARE 1.0 / (r * r)              (r = 0 gives inf)
 *   HINSEN         with q = max(r, rmin) (NaN stays NaN), t = q / 10,
 *                  t2 = t * t: (8.6e5 * t - 2.39e5) * 1e-2 for q < 4,
 *                  else (128.0 / ((t2 * t2) * t2)) * 1e-2
 *                  (rmin = parameter, TVM_HINSEN_RMIN by default)
 * each one rounding per operation, in the order written (products, no
 * power function, no fused multiply-add). springs receives count values.
 * Errors: TVM_BAD_ARGUMENT (an unknown family, count < 0, a NULL array with
 * count > 0, a non-finite constant). */
TVM_API int tvm_enm_springs(int32_t family, int64_t count, const double *distance,
                            int32_t squared, double parameter, double *springs,
                            tvm_context *context) TVM_NOEXCEPT;

/* The sequence separation of each pair, what a host's spring function
 * reads beside the distance: |i - j| as a double for two nodes of one chain,
 * inf for nodes of two chains (chain: one int32 code per node, or NULL for
 * one chain). Pairs (first[p], second[p]), 0-based, of `nodes` nodes; or,
 * with first and second NULL, every ordered pair of the nodes x nodes
 * matrix, element (i, j) at i + j * nodes (count must be nodes * nodes).
 * Errors: TVM_BAD_ARGUMENT (a node out of range, a count that does not
 * match). */
TVM_API int tvm_enm_separations(int64_t nodes, int64_t count, const int64_t *first,
                                const int64_t *second, const int32_t *chain,
                                double *separation, tvm_context *context) TVM_NOEXCEPT;

/* Which line tvm_enm_bfactor_fit draws. */
enum {
  TVM_FIT_NONE = 0,       /* B-factors equal to rounding (or none known):
                             nothing to scale by */
  TVM_FIT_ORIGIN = 1,     /* fluctuations equal to rounding: least squares
                             through the origin */
  TVM_FIT_MEAN_SD = 2,    /* a MAD of zero on either side: means and SDs */
  TVM_FIT_MEDIAN_MAD = 3  /* medians and median absolute deviations */
};

/* Per-chain Pearson r needs at least this many nodes with a B-factor. */
#define TVM_CHAIN_FIT_MIN_NODES 3

/* The line b = offset + scale * f and Pearson's r of one set of nodes. */
typedef struct tvm_enm_fit {
  double offset;  /* 0 for NONE and ORIGIN */
  double scale;   /* NaN for NONE, and for ORIGIN when f is all zero */
  double r;       /* NaN for NONE and ORIGIN (and, per chain, below
                     TVM_CHAIN_FIT_MIN_NODES nodes) */
  int32_t kind;   /* a TVM_FIT_ value */
  int64_t nodes;  /* the nodes that took part (those with a finite B-factor) */
} tvm_enm_fit;

/* Whether n values are equal to rounding: max - min <= 1e-12 * the mean of
 * their magnitudes (numpy's order for that mean: the magnitudes summed in
 * blocks of 8192, each block pairwise as numpy's add.reduce sums it, then
 * divided by n); n = 0 is constant. *constant receives 1 or 0. */
TVM_API int tvm_enm_is_constant(int64_t n, const double *values, int32_t *constant,
                                tvm_context *context) TVM_NOEXCEPT;

/* The line from n predicted fluctuations f to B-factors b, over the nodes
 * whose B-factor is finite (the others take no part), taken in index
 * order. NONE when the known B-factors are constant (tvm_enm_is_constant)
 * or there are none; ORIGIN when the fluctuations are: scale = S(f b) /
 * S(f f) (NaN when S(f f) is 0). Otherwise MEDIAN_MAD when both median
 * absolute deviations are positive: scale = MAD(b) / MAD(f), offset =
 * median(b) - scale * median(f); else MEAN_SD: scale = sqrt(S(db db) /
 * S(df df)) with df = f - S(f)/n, offset = mean(b) - scale * mean(f); and
 * r = S(dx dy) / sqrt(S(dx dx) * S(dy dy)) with dx = f - S(f)/n, dy = b -
 * S(b)/n. S() sums left to right from 0.0, one addition at a time; a
 * median is the middle of the sorted values, or (lower + upper) / 2.
 * Errors: TVM_BAD_ARGUMENT (n < 1, a NULL array). */
TVM_API int tvm_enm_bfactor_fit(int64_t n, const double *fluctuations,
                                const double *bfactors, tvm_enm_fit *fit,
                                tvm_context *context) TVM_NOEXCEPT;

/* The same fit for each of `chains` chains: fits[c] over the nodes with
 * chain[k] == c (int32 codes 0 .. chains - 1, one per node), their r NaN
 * where fewer than TVM_CHAIN_FIT_MIN_NODES of them have a B-factor.
 * Errors: TVM_BAD_ARGUMENT (a code out of range, chains < 1). */
TVM_API int tvm_enm_chain_fits(int64_t n, const double *fluctuations, const double *bfactors,
                               const int32_t *chain, int32_t chains, tvm_enm_fit *fits,
                               tvm_context *context) TVM_NOEXCEPT;

/* The GNM's n x n Kirchhoff matrix (column-major, assigned) from the
 * contact map (int32, 1 at a contact: contactDist's) and the spring
 * constants read at the contacts: element (i, j) is -springs(i, j) at a
 * contact, +0.0 elsewhere, and the diagonal element i is 0.0 plus
 * springs(i, j) over the contacts of i in ascending column j, one addition
 * at a time (with unit springs: -1 and the degree). Errors:
 * TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_kirchhoff(int64_t n, const int32_t *contacts, const double *springs,
                              double *kirchhoff, tvm_context *context) TVM_NOEXCEPT;

/* The diagonal of the pseudo-inverse invHess accumulates, without the rest:
 * out[i] = 0.0 plus, for positions m = 0 .. count-1 in ascending order,
 * (v * v) / eigenvalues[m] with v = vectors(i, columns[m]) (columns NULL:
 * column m), product first, one addition at a time: invHess's order for
 * that element. vectors: rows x columns_stored, column-major (only the
 * listed columns are read). Rows are shared among the context's threads in
 * fixed blocks; the bits do not depend on their count. Errors:
 * TVM_BAD_ARGUMENT (a column out of range). */
TVM_API int tvm_enm_pseudo_inverse_diagonal(int64_t rows, int64_t columns_stored,
                                            const double *vectors, int64_t count,
                                            const int64_t *columns, const double *eigenvalues,
                                            double *out, tvm_context *context) TVM_NOEXCEPT;

/* The pieces (connected components) of n nodes joined by npairs pairs
 * (first[p], second[p], 0-based, any order, repeats allowed): label[k]
 * (n values) is node k's piece, pieces numbered 0, 1, ... in the order of
 * their first node, and *pieces their count. Errors: TVM_BAD_ARGUMENT (a
 * node out of range). */
TVM_API int tvm_enm_pieces(int64_t n, int64_t npairs, const int64_t *first,
                           const int64_t *second, int64_t *label, int64_t *pieces,
                           tvm_context *context) TVM_NOEXCEPT;

/* The nodes a network that is not rigid leaves loose, by the pieces of
 * tvm_enm_pieces (same arguments; each spring passed once): in pieces,
 * those outside the largest (the most nodes; on a tie the piece of the
 * first node); in one piece of an ANM, those at fewer than three springs'
 * ends (a self-pair counts twice); a GNM in one piece has none. nodes
 * (n values at most) receives them ascending, *count their count,
 * *pieces the pieces' count. Errors: as tvm_enm_pieces. */
TVM_API int tvm_enm_loose_nodes(int32_t model, int64_t n, int64_t npairs, const int64_t *first,
                                const int64_t *second, int64_t *nodes, int64_t *count,
                                int64_t *pieces, tvm_context *context) TVM_NOEXCEPT;

/* The C-alpha distance at which a chain counts as broken, in angstrom. */
#define TVM_CHAIN_BREAK_DISTANCE 4.2

/* The breaks of n atoms in their order (xyz 3n, atom after atom; chain one
 * int32 code per atom, or NULL for one chain): each k with atoms k and k + 1
 * of one chain more than `distance` apart, the step sqrt((dx*dx + dy*dy) +
 * dz*dz) with d = xyz(k + 1) - xyz(k) (a NaN step is no break). breaks and
 * steps (n - 1 values at most) receive k (0-based, ascending) and the
 * step, *count their count. Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_chain_breaks(int64_t n, const double *xyz, const int32_t *chain,
                                 double distance, int64_t *breaks, double *steps,
                                 int64_t *count, tvm_context *context) TVM_NOEXCEPT;

/* The check of `count` modes (eigenvalues, and vectors: (d n) x count,
 * column-major, d = 3 for the ANM and 1 for the GNM): *residual = the
 * largest |H v - lambda v| over the modes over twice the largest diagonal
 * element of H (a bound on |H|), H v formed from the npairs springs
 * (first[p], second[p], 0-based, constants springs[p] >= 0) without the
 * matrix: each spring pulls its ends by k u (u . (v_i - v_j)) (ANM; u the
 * unit vector d / sqrt((dx*dx + dy*dy) + dz*dz), d = xyz_i - xyz_j, xyz 3n
 * node after node) or k (v_i - v_j) (GNM; xyz may be NULL); the pulls on
 * each end are summed in pair order, those received as first and as second
 * apart, then subtracted, and |.| sums the squares in index order. Errors:
 * TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_mode_residual(int32_t model, int64_t n, const double *xyz, int64_t npairs,
                                  const int64_t *first, const int64_t *second,
                                  const double *springs, int64_t count,
                                  const double *eigenvalues, const double *vectors,
                                  double *residual, tvm_context *context) TVM_NOEXCEPT;

/* The nodes that the zero modes beyond the rigid motions move most: the
 * `count` zero-mode vectors ((d n) x count, column-major; d = 3 for the
 * ANM, 1 for the GNM) less their projection on the rigid motions (the
 * GNM's constant; the ANM's translations and rotations about the centroid
 * of xyz, 3n node after node, orthonormalised by Gram-Schmidt twice), each
 * node's squared amplitude summed over the modes and its coordinates; the
 * nodes at least a quarter of the largest, ascending, to nodes (n values at
 * most), their count to *moved. Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_free_motion_nodes(int32_t model, int64_t n, const double *xyz,
                                      int64_t count, const double *vectors, int64_t *nodes,
                                      int64_t *moved, tvm_context *context) TVM_NOEXCEPT;

/* The smallest distance between the nodes with label[k] == piece and the
 * others (xyz 3n node after node; distances sqrt((dx*dx + dy*dy) + dz*dz),
 * the minimum exact): *gap, inf when either side is empty. Errors:
 * TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_piece_gap(int64_t n, const double *xyz, const int64_t *label,
                              int64_t piece, double *gap, tvm_context *context) TVM_NOEXCEPT;

/* What a dense eigendecomposition's eigenvalues say about its network. */
typedef struct tvm_enm_spectrum {
  int64_t zero_modes; /* the eigenvalues with |lambda| <= tolerance * largest */
  double largest;     /* the magnitude they were compared with */
  double condition;   /* largest / the lowest eigenvalue after the zero
                         modes; inf when there is none or it is not > 0 */
  double accuracy;    /* tvm_accuracy_bound(condition) */
} tvm_enm_spectrum;

/* The zero modes, condition number and accuracy of `count` eigenvalues in
 * ascending order: largest = *largest when given (a subset of the modes:
 * the true largest eigenvalue, e.g. from tvm_eigen_largest), else the
 * largest |lambda| given (NaN when one is NaN; -inf for none); zero_modes
 * counts |lambda| <= tolerance * largest (the product rounded once; the
 * rule of tvm_zero_mode_tolerance with tolerance TVM_ZERO_MODE_TOLERANCE),
 * and condition = largest / eigenvalues[zero_modes], one division. Errors:
 * TVM_BAD_ARGUMENT (count < 0, a NULL array, tolerance < 0 or NaN). */
TVM_API int tvm_enm_spectrum_summary(int64_t count, const double *eigenvalues,
                                     const double *largest, double tolerance,
                                     tvm_enm_spectrum *summary,
                                     tvm_context *context) TVM_NOEXCEPT;

/* Per node, the sum of its coordinates' values (d n values, node after
 * node; d = 3 for the ANM, 1 for the GNM): out[k] = (v[3k] + v[3k+1]) +
 * v[3k+2] for the ANM (a node's fluctuation from the pseudo-inverse's
 * diagonal), v[k] for the GNM; n results. Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_node_sums(int32_t model, int64_t nodes, const double *values,
                              double *out, tvm_context *context) TVM_NOEXCEPT;

/* The correlations of n nodes from a (d n) x (d n) covariance (its element
 * (r, c) at covariance[r * row_stride + c * column_stride]: 1 and d n for
 * column-major): with P(a, b) the trace of the 3 x 3 block (a, b) summed
 * (xx + yy) + zz (ANM) or the element itself (GNM) and s(a) =
 * sqrt(P(a, a)), correlations[a + b n] = P(a, b) / (s(a) * s(b)), one
 * rounding each (the result is symmetric when P is). correlations may not
 * overlap covariance. Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_correlations(int32_t model, int64_t nodes, const double *covariance,
                                 int64_t row_stride, int64_t column_stride,
                                 double *correlations, tvm_context *context) TVM_NOEXCEPT;

/* The block of the modes' pseudo-inverse on m chosen rows: out[a + b m] =
 * 0.0 plus, for k = 0 .. count-1 in ascending order, (v(rows[a]) *
 * v(rows[b])) / eigenvalues[k] with v the column k of vectors (rows_total x
 * count, column-major), one addition at a time: invHess's order, so each
 * element is the bits the library's full pseudo-inverse of these modes
 * holds there. Columns are shared among the context's threads (the bits do
 * not depend on their count). Errors: TVM_BAD_ARGUMENT (a row out of
 * range). */
TVM_API int tvm_enm_mode_block(int64_t rows_total, int64_t count, const double *vectors,
                               const double *eigenvalues, int64_t m, const int64_t *rows,
                               double *out, tvm_context *context) TVM_NOEXCEPT;

/* Solvers of an elastic network, and what the sparse one cannot give. */
enum { TVM_SOLVER_AUTO = 0, TVM_SOLVER_DENSE = 1, TVM_SOLVER_SPARSE = 2 };

enum {                               /* tvm_enm_plan.options, or-ed */
  TVM_PLAN_PIECES_ALLOWED = 1,       /* a network in pieces is to be reported */
  TVM_PLAN_EVERY_VECTOR = 2,         /* the eigenvectors are to be kept */
  TVM_PLAN_DENSE_DRIVER = 4,         /* a LAPACK driver was named */
  TVM_PLAN_CORRELATIONS = 8,         /* cross- or contact correlations */
  TVM_PLAN_HOST_MATRIX_COPY = 16     /* the host keeps its own copy of the
                                        matrix while the library decomposes
                                        another */
};

enum {                               /* tvm_enm_plan.sparse_refusal */
  TVM_SPARSE_FITS_REQUEST = 0,       /* the sparse path can give it */
  TVM_SPARSE_NEEDS_CUTOFF = 1,       /* no cut-off: a dense matrix */
  TVM_SPARSE_NO_PIECES = 2,          /* pieces allowed: dense path only */
  TVM_SPARSE_NO_EVERY_VECTOR = 3,    /* every eigenvector: a dense matrix */
  TVM_SPARSE_NO_DENSE_DRIVER = 4     /* a LAPACK driver is dense */
};

/* auto's size rule: the sparse path from this many nodes on (both models;
   bench/enm_scaling.md: the faster from about 60 nodes on, and below 100
   the dense path keeps the bits of the library's pseudo-inverse). */
#define TVM_SPARSE_FROM 100

/* The dense path's peak bytes for n nodes (*bytes): the largest of its
 * phases, each counting the arrays alive at once, with m = 3n (ANM) or n
 * (GNM) and k = m, or min(m, n_modes + rigid motions) when n_modes > 0:
 *   building     52 n^2 + 8 m^2, and 16 n^2 more for the GNM
 *   decomposing  4 n^2 + 8 m^2 + 8 m k + 208 m, and 8 m^2 more with
 *                TVM_PLAN_HOST_MATRIX_COPY
 *   correlating  (with TVM_PLAN_CORRELATIONS) 8 m k + 8 m^2 + 16 n^2, and
 *                8 m^2 more when k < m
 * plus min(16 m^2, 2 MiB) + 64 KiB (BLAS's packing buffers, the host's small
 * arrays). model TVM_ENM_ANM or TVM_ENM_GNM, n >= 1, n_modes >= 0 (0: every
 * mode), options as in tvm_enm_plan. Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_dense_memory(int32_t model, int64_t n, int64_t n_modes, int32_t options,
                                 int64_t *bytes, tvm_context *context) TVM_NOEXCEPT;

/* The host's own arrays beside the sparse solver's estimate
 * (tvm_enm_memory_estimate), in bytes (*bytes): 40 a pair (the pairs,
 * their springs and squared distances) and 32 a node; with n_modes > 0 the
 * modes and a copy, 16 (d n) n_modes; with correlation_nodes c > 0 (every
 * node: n) the rows of the pseudo-inverse and the result, 8 (d c)(d n) +
 * 8 (d c)^2 + 16 c^2; with contact_correlations 8 (d^2 + 1) a pair, and
 * with n_modes too the modes' whole pseudo-inverse, 16 (d n)^2 (d = 3 for
 * the ANM, 1 for the GNM). Errors: TVM_BAD_ARGUMENT. */
TVM_API int tvm_enm_sparse_host_memory(int32_t model, int64_t n, int64_t npairs,
                                       int64_t n_modes, int64_t correlation_nodes,
                                       int32_t contact_correlations, int64_t *bytes,
                                       tvm_context *context) TVM_NOEXCEPT;

/* A request and the path chosen for it. */
typedef struct tvm_enm_plan {
  /* in */
  int32_t model;    /* TVM_ENM_ANM or TVM_ENM_GNM */
  int64_t nodes;    /* >= 1 */
  double cutoff;    /* > 0; inf: every pair */
  int64_t n_modes;  /* 0: every mode */
  int32_t solver;   /* a TVM_SOLVER_ value */
  int32_t options;  /* TVM_PLAN_ flags */
  int64_t sparse_from; /* auto's size rule; 0: TVM_SPARSE_FROM */
  /* out */
  int64_t dense_bytes;    /* tvm_enm_dense_memory of the request */
  int32_t dense_fits;     /* 1 when dense_bytes is within the budget (or no
                             budget) */
  int32_t sparse_refusal; /* a TVM_SPARSE_ value: the first reason, in the
                             order listed, that the sparse path cannot give
                             the request */
  int32_t chosen;         /* TVM_SOLVER_DENSE or TVM_SOLVER_SPARSE */
} tvm_enm_plan;

/* Chooses the path under the context's budget: a solver asked for is
 * chosen as it is (the host refuses SPARSE with a sparse_refusal); AUTO
 * takes DENSE when the sparse path cannot give the request, or below
 * sparse_from nodes when the dense path fits, else SPARSE (the host
 * falls back to DENSE when the sparse path's own estimate, known only after
 * its symbolic analysis, is over the budget and dense_fits). Nothing is
 * refused here; estimate_bytes reports dense_bytes. Errors:
 * TVM_BAD_ARGUMENT (a field out of range). */
TVM_API int tvm_enm_choose_solver(tvm_enm_plan *plan, tvm_context *context) TVM_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Coevolution: corrections, filters, contact evaluation
 * ------------------------------------------------------------------------ */

/* Score matrices are n x n, row-major (S(i, j) at i * n + j); codes are
   nrow x ncol, column-major as for the direct couplings. Codes below
   `residues` (m = q - g, the ordinary codes) are residues, the others gaps
   and unknowns. Every entry is exact and single-threaded: the results do
   not depend on the context's threads. */

enum { TVM_COEV_APC = 0, TVM_COEV_ASC = 1 };

/* The average-product (APC) or average-sum (ASC) correction of a score
   matrix (n >= 2; its diagonal is ignored). With D the matrix with its
   diagonal set to 0: c_j = (((D(0, j) + D(1, j)) + D(2, j)) + ...), one row
   added at a time in ascending order; T = ((c_0 + c_1) + ...) in ascending
   order; mean_j = c_j / (n - 1); mean = T / (n (n - 1)), the product formed
   as an integer. APC: out(i, j) = S(i, j) - ((mean_i * mean_j) / mean);
   ASC: out(i, j) = S(i, j) - ((mean_i + mean_j) - mean). The diagonal of out
   is NaN. out (n^2, assigned) may be scores. */
TVM_API int tvm_coev_correct(int32_t kind, int64_t n, const double *scores, double *out,
                             tvm_context *context) TVM_NOEXCEPT;

enum { TVM_COEV_JOINT = 0, TVM_COEV_MIN = 1, TVM_COEV_MAX = 2 };

/* A score matrix divided by an entropy of each pair, with H = entropy (n
   values) or, when entropy is NULL, the diagonal of scores: JOINT
   S(i, j) / ((H_i + H_j) - S(i, j)), MIN S(i, j) / min(H_i, H_j), MAX
   S(i, j) / max(H_i, H_j), one IEEE operation each in the order written; a
   denominator that is not positive (or NaN) gives 0.0. out may be scores. */
TVM_API int tvm_coev_normalise(int32_t how, int64_t n, const double *scores,
                               const double *entropy, double *out,
                               tvm_context *context) TVM_NOEXCEPT;

/* The sequences (keep: nrow bytes, 1 kept) whose share of codes >= residues,
   (count / ncol) in double, is at most max_fraction in [0, 1]. */
TVM_API int tvm_coev_gap_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                int32_t residues, double max_fraction, uint8_t *keep,
                                tvm_context *context) TVM_NOEXCEPT;

/* The columns (keep: ncol bytes) whose share of codes < residues, (count /
   nrow) in double, is at least min_fraction in [0, 1]. */
TVM_API int tvm_coev_occupancy_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                      int32_t residues, double min_fraction, uint8_t *keep,
                                      tvm_context *context) TVM_NOEXCEPT;

/* The identity filter (keep: nrow bytes): each sequence in row order is
   kept unless it is more than threshold identical to one kept before it.
   Identity is over the columns where both hold a residue: with s the
   columns of equal residues, b the columns of two residues and the
   threshold read to the nearest millionth N (floor(t 10^6 + 1/2)), above
   when b > 0 and s * 10^6 > N * b, in integers (a tie is never above).
   Progress: the stage "identity filter", done the rows looked at. */
TVM_API int tvm_coev_identity_filter(const int32_t *codes, int64_t nrow, int64_t ncol,
                                     int32_t residues, double threshold, uint8_t *keep,
                                     tvm_context *context) TVM_NOEXCEPT;

/* Below this effective number of sequences a ranking is warned of: the
   pairs of so few independent sequences rank their shared history. */
#define TVM_COEV_LOW_MEFF 5.0

/* 1 when meff is below TVM_COEV_LOW_MEFF, else 0 (NaN too): every host warns
   by this rule. */
TVM_API int32_t tvm_coev_meff_is_low(double meff) TVM_NOEXCEPT;

/* The ranking every evaluation shares: the indices of the finite values,
   by descending value, equal values in index order; the first
   min(limit, finite) of them in order (capacity limit), their number in
   *ranked. */
TVM_API int tvm_coev_rank(int64_t count, const double *values, int64_t limit, int64_t *order,
                          int64_t *ranked, tvm_context *context) TVM_NOEXCEPT;

/* The pairs (i < j) of a score matrix with a finite S(i, j), best first,
   equal scores in row-major order: pairs (capacity n (n - 1) / 2 rows of
   (i, j), row-major) and their number in *count. With numbers (n residue
   numbers, < 0 for none) a pair needs both numbered and
   |numbers[j] - numbers[i]| >= separation; without (NULL), j - i >=
   separation (separation >= 0). */
TVM_API int tvm_coev_rank_pairs(int64_t n, const double *scores, int64_t separation,
                                const int64_t *numbers, int64_t *pairs, int64_t *count,
                                tvm_context *context) TVM_NOEXCEPT;

/* The pairs a < b of count mapped columns (columns ascending, numbers their
   residue numbers) whose numbers are at least separation apart, row-major
   over (a, b): pair_i, pair_j (capacity count (count - 1) / 2) and their
   number in *pairs. */
TVM_API int tvm_coev_mapped_pairs(int64_t count, const int64_t *columns,
                                  const int64_t *numbers, int64_t separation,
                                  int64_t *pair_i, int64_t *pair_j, int64_t *pairs,
                                  tvm_context *context) TVM_NOEXCEPT;

/* Distances between residues residue_i[k] and residue_j[k] of xyz (residues
   x 3, row-major): sqrt((dx^2 + dy^2) + dz^2), NaN where either index is
   negative; contact[k] = 1 when the distance is <= cutoff. distances and
   contact may each be NULL. */
TVM_API int tvm_coev_pair_distances(int64_t residues, const double *xyz, int64_t pairs,
                                    const int64_t *residue_i, const int64_t *residue_j,
                                    double cutoff, double *distances, uint8_t *contact,
                                    tvm_context *context) TVM_NOEXCEPT;

/* The numbers of ranked pairs looked at for L mapped columns: L/10, L/5,
   L/2 and L, integer division, each at least 1. */
#define TVM_COEV_DEPTHS 4
TVM_API int tvm_coev_depth_counts(int64_t length, int64_t *counts,
                                  tvm_context *context) TVM_NOEXCEPT;

/* Precision at each depth k of counts: the share of contacts (contact[p]
   nonzero) among the k best pairs ranked as tvm_coev_rank ranks scores;
   over those there are when fewer than k can be ranked (NaN when none):
   hits / taken in double. precision: ncounts values. */
TVM_API int tvm_coev_precision(int64_t pairs, const double *scores, const uint8_t *contact,
                               int64_t ncounts, const int64_t *counts, double *precision,
                               tvm_context *context) TVM_NOEXCEPT;

/* Aligned letters (bytes, column-major nrow x ncol where the shape
   matters) as every host reads their content. */

enum { TVM_COEV_LOOKS_PROTEIN = 0, TVM_COEV_LOOKS_DNA = 1, TVM_COEV_LOOKS_RNA = 2 };

/* The content of count letters: counts[0] the letters, gaps ('-', '.', '~')
   and '*' aside; counts[1] those of them that are A, C, G, T, U or N (either
   case); counts[2] the U and u; counts[3] the T and t. *looks: nucleic
   acids when counts[0] > 0 and counts[1] >= 0.9 counts[0] (in double), RNA
   when U outnumbers T, else DNA; protein otherwise. */
TVM_API int tvm_coev_letter_content(const uint8_t *letters, int64_t count, int64_t *counts,
                                    int32_t *looks, tvm_context *context) TVM_NOEXCEPT;

/* Whether the rows look like unaligned sequences padded with gaps ('-' or
   '.') at the end to one length: nrow >= 2, ncol >= 1, some gap, every gap
   of every row in its final run, and those runs not all of one length.
   *padded 1 or 0; *shortest and *longest the final runs (gaps after the
   row's last other letter; ncol for a row of gaps), written when padded. */
TVM_API int tvm_coev_padded_rows(const uint8_t *letters, int64_t nrow, int64_t ncol,
                                 int32_t *padded, int64_t *shortest, int64_t *longest,
                                 tvm_context *context) TVM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
