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

/* ------------------------------------------------------------------------
 * Pseudo-likelihood Potts models
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
