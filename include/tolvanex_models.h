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

/* ------------------------------------------------------------------------
 * Pseudo-likelihood Potts models
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_MODELS_H */
