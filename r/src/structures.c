/* read_structure's native half: the companion library's structure reader
 * (tvm_structure_read), the one the Python package and the command line
 * use, so that one file gives the same atoms and bits in every host. The
 * result is copied into R vectors and freed here; a failure is one R error,
 * the library's message (it names the file). */
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include "tolvanex_models.h"

static SEXP text_column(const char *data, R_xlen_t n, int width) {
  SEXP out = PROTECT(allocVector(STRSXP, n));
  for (R_xlen_t k = 0; k < n; ++k) {
    const char *s = data + k * width;
    int length = 0;
    while (length < width && s[length] != '\0') ++length;
    if (width == 1 && length == 1 && s[0] == ' ') length = 0;
    SET_STRING_ELT(out, k, mkCharLenCE(s, length, CE_UTF8));
  }
  UNPROTECT(1);
  return out;
}

static SEXP real_column(const double *data, R_xlen_t n, int stride, int offset) {
  SEXP out = allocVector(REALSXP, n);
  for (R_xlen_t k = 0; k < n; ++k) REAL(out)[k] = data[k * stride + offset];
  return out;
}

/* 1-based for R, -1 (absent) as NA. */
static SEXP index_column(const int64_t *data, R_xlen_t n, int one_based) {
  SEXP out = allocVector(INTSXP, n);
  for (R_xlen_t k = 0; k < n; ++k)
    INTEGER(out)[k] = data[k] < 0 ? NA_INTEGER : (int)(data[k] + one_based);
  return out;
}

static void free_structure(SEXP owner) {
  tvm_structure_free((tvm_structure *)R_ExternalPtrAddr(owner));
  R_ClearExternalPtr(owner);
}

SEXP tv_read_structure(SEXP file, SEXP chain, SEXP policy, SEXP letter, SEXP hetero) {
  tvm_structure_options options;
  memset(&options, 0, sizeof options);
  options.chain = isNull(chain) ? NULL : translateCharUTF8(STRING_ELT(chain, 0));
  options.altloc_policy = asInteger(policy);
  options.altloc_letter = CHAR(STRING_ELT(letter, 0))[0];
  options.hetero = asLogical(hetero) == TRUE;
  options.min_calpha = 0;  /* the models say how many nodes they need */
  tvm_structure *s = NULL;
  tvm_status status;
  int code = tvm_structure_read(translateChar(STRING_ELT(file, 0)), &options, &s, &status);
  if (code != TVM_OK) {
    char message[TVM_MESSAGE_SIZE];
    memcpy(message, status.message, sizeof message);
    error("%s", message);
  }
  /* Owned by an external pointer until the end, so that an R error while
     copying (out of memory) still frees it. */
  SEXP owner = PROTECT(R_MakeExternalPtr(s, R_NilValue, R_NilValue));
  R_RegisterCFinalizer(owner, free_structure);
  const R_xlen_t atoms = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_ATOMS);
  const R_xlen_t residues = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_RESIDUES);
  const R_xlen_t records = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_RECORDS);
  const char *names[] = {"x", "y", "z", "bfactor", "occupancy", "number", "residue", "name",
                         "resname", "chain", "element", "icode", "alt", "hetero", "ca",
                         "record_line", "record_residue", "sequence", "counts", "notes",
                         "format", ""};
  /* The list is protected, and each column is stored into it as soon as it
     exists, so that no allocation can collect one before. */
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  const double *xyz = tvm_structure_reals(s, TVM_COORDINATES);
  SET_VECTOR_ELT(out, 0, real_column(xyz, atoms, 3, 0));
  SET_VECTOR_ELT(out, 1, real_column(xyz, atoms, 3, 1));
  SET_VECTOR_ELT(out, 2, real_column(xyz, atoms, 3, 2));
  SET_VECTOR_ELT(out, 3, real_column(tvm_structure_reals(s, TVM_BFACTORS), atoms, 1, 0));
  SET_VECTOR_ELT(out, 4, real_column(tvm_structure_reals(s, TVM_OCCUPANCIES), atoms, 1, 0));
  SET_VECTOR_ELT(out, 5, index_column(tvm_structure_integers(s, TVM_ATOM_RESIDUE_NUMBER),
                                      atoms, 0));
  SET_VECTOR_ELT(out, 6, index_column(tvm_structure_integers(s, TVM_ATOM_RESIDUE), atoms, 1));
  SET_VECTOR_ELT(out, 7, text_column(tvm_structure_text(s, TVM_ATOM_NAME), atoms,
                                     TVM_TEXT_WIDTH));
  SET_VECTOR_ELT(out, 8, text_column(tvm_structure_text(s, TVM_RESIDUE_NAME), atoms,
                                     TVM_TEXT_WIDTH));
  SET_VECTOR_ELT(out, 9, text_column(tvm_structure_text(s, TVM_CHAIN), atoms, TVM_TEXT_WIDTH));
  SET_VECTOR_ELT(out, 10, text_column(tvm_structure_text(s, TVM_ELEMENT), atoms,
                                      TVM_TEXT_WIDTH));
  SET_VECTOR_ELT(out, 11, text_column(tvm_structure_text(s, TVM_INSERTION_CODE), atoms, 1));
  SET_VECTOR_ELT(out, 12, text_column(tvm_structure_text(s, TVM_ALTLOC), atoms, 1));
  SEXP het = allocVector(LGLSXP, atoms);
  SET_VECTOR_ELT(out, 13, het);
  const char *type = tvm_structure_text(s, TVM_RECORD_TYPE);
  for (R_xlen_t k = 0; k < atoms; ++k) LOGICAL(het)[k] = type[k] == 'H';
  SET_VECTOR_ELT(out, 14, index_column(tvm_structure_integers(s, TVM_RESIDUE_CA), residues, 1));
  SET_VECTOR_ELT(out, 15, index_column(tvm_structure_integers(s, TVM_RECORD_LINE), records, 1));
  SET_VECTOR_ELT(out, 16, index_column(tvm_structure_integers(s, TVM_RECORD_RESIDUE), records,
                                       1));
  SEXP sequence = PROTECT(mkCharLen(tvm_structure_text(s, TVM_ONE_LETTER), (int)residues));
  SET_VECTOR_ELT(out, 17, ScalarString(sequence));
  UNPROTECT(1);
  const int count_ids[] = {TVM_COUNT_ALTLOC_RESIDUES, TVM_COUNT_DUPLICATE_RESIDUES,
                           TVM_COUNT_HETERO_TAKEN, TVM_COUNT_HETERO_SKIPPED,
                           TVM_COUNT_ALTLOC_DROPPED, TVM_COUNT_RECORDS_READ};
  SEXP counts = allocVector(REALSXP, 6);
  SET_VECTOR_ELT(out, 18, counts);
  for (int k = 0; k < 6; ++k) REAL(counts)[k] = (double)tvm_structure_count(s, count_ids[k]);
  SEXP notes = allocVector(STRSXP, 3);
  SET_VECTOR_ELT(out, 19, notes);
  for (int k = 0; k < 3; ++k) SET_STRING_ELT(notes, k, mkCharCE(tvm_structure_note(s, k), CE_UTF8));
  SET_VECTOR_ELT(out, 20, mkString(tvm_structure_count(s, TVM_COUNT_FORMAT) == 1 ? "mmcif" : "pdb"));
  tvm_structure_free(s);
  R_ClearExternalPtr(owner);
  UNPROTECT(2);
  return out;
}
