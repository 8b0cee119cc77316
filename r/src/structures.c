/* The companion library's structure files in R: read_structure's native
 * half (tvm_structure_read, the reader the Python package and the command
 * line use, so that one file gives the same atoms and bits in every host),
 * the limits of a PDB file's columns and the mmCIF writer (the words and the
 * bytes the Python package has). A result is copied into R vectors and freed
 * here; a failure comes back as tv_failure's list, for .tv_check. */
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include "context.h"
#include "tolvanex_models.h"

/* Cells of width bytes lie end to end, so with width 4 the third value starts at byte 8. A value
   that fills its cell has no terminator, which is why the length scan stops at width and the
   string is made from an explicit length. The vector stays protected because making each string
   allocates. */
static SEXP text_column(const char *data, R_xlen_t n, int width) {
  SEXP out = PROTECT(allocVector(STRSXP, n));
  for (R_xlen_t k = 0; k < n; ++k) {
    const char *s = data + k * width;
    int length = 0;
    while (length < width && s[length] != '\0') ++length;
    /* A blank in a one-byte column, such as an insertion code, stands for no value and becomes an
       empty R string. Wider columns keep their blanks. */
    if (width == 1 && length == 1 && s[0] == ' ') length = 0;
    SET_STRING_ELT(out, k, mkCharLenCE(s, length, CE_UTF8));
  }
  UNPROTECT(1);
  return out;
}

/* Picks one series out of interleaved data: with stride 3 and offset 1, k = 2 reads data[7], the y
   of the third atom. The result is returned unprotected, so the caller has to store or protect it
   before the next R allocation. */
static SEXP real_column(const double *data, R_xlen_t n, int stride, int offset) {
  SEXP out = allocVector(REALSXP, n);
  for (R_xlen_t k = 0; k < n; ++k) REAL(out)[k] = data[k * stride + offset];
  return out;
}

/* 1-based for R, -1 (absent) as NA. */
static SEXP index_column(const int64_t *data, R_xlen_t n, int one_based) {
  /* With one_based 1 an index 4 becomes 5 and -1 becomes NA. The sign is tested before the shift,
     otherwise -1 would come out as a plausible 0. */
  SEXP out = allocVector(INTSXP, n);
  for (R_xlen_t k = 0; k < n; ++k)
    INTEGER(out)[k] = data[k] < 0 ? NA_INTEGER : (int)(data[k] + one_based);
  return out;
}

/* Runs when R collects the owner, which covers the case where an R error jumps out of
   tv_read_structure before its own free. Clearing the address keeps the pointer object from
   referring to released memory. */
static void free_structure(SEXP owner) {
  tvm_structure_free((tvm_structure *)R_ExternalPtrAddr(owner));
  R_ClearExternalPtr(owner);
}

/* Reads first, while there is no R object to undo, then copies the library's arrays column by
   column into a named list. The steps after the read can raise R errors, so from there on the
   structure belongs to the external pointer. */
SEXP tv_read_structure(SEXP file, SEXP chain, SEXP policy, SEXP letter, SEXP hetero) {
  tvm_structure_options options;
  /* Zeroing first gives a definite value to any option that is not set below. */
  memset(&options, 0, sizeof options);
  /* An R NULL is passed on as a null chain. The translated string lives until the .Call returns,
     so it outlasts the read. */
  options.chain = isNull(chain) ? NULL : translateCharUTF8(STRING_ELT(chain, 0));
  options.altloc_policy = asInteger(policy);
  options.altloc_letter = CHAR(STRING_ELT(letter, 0))[0];
  /* Comparing with TRUE makes NA count as FALSE; asLogical's NA is a nonzero int and would
     otherwise switch the option on. */
  options.hetero = asLogical(hetero) == TRUE;
  options.min_calpha = 0;  /* the models say how many nodes they need */
  tvm_structure *s = NULL;
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  context.memory_limit = 0; /* reading is not limited, as in the Python package */
  if (tvm_structure_read(translateChar(STRING_ELT(file, 0)), &options, &s, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  /* Owned by an external pointer until the end, so that an R error while
     copying (out of memory) still frees it. */
  SEXP owner = PROTECT(R_MakeExternalPtr(s, R_NilValue, R_NilValue));
  R_RegisterCFinalizer(owner, free_structure);
  /* Three lengths are in play: columns per atom, per residue and per record. Each copy below must
     use the length of its own array, or it reads past the end. */
  const R_xlen_t atoms = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_ATOMS);
  const R_xlen_t residues = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_RESIDUES);
  const R_xlen_t records = (R_xlen_t)tvm_structure_count(s, TVM_COUNT_RECORDS);
  /* The position of a name is the index used in SET_VECTOR_ELT below, from 0 for x to 21 for line,
     so a new column needs both changed together. The empty string ends the list for mkNamed. */
  const char *names[] = {"x", "y", "z", "bfactor", "occupancy", "number", "residue", "name",
                         "resname", "chain", "element", "icode", "alt", "hetero", "ca",
                         "record_line", "record_residue", "sequence", "counts", "notes",
                         "format", "line", ""};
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
  /* One byte per atom: 'H' gives TRUE and any other letter FALSE. tv_write_mmcif turns the flag
     back into 'H' or 'A'. */
  for (R_xlen_t k = 0; k < atoms; ++k) LOGICAL(het)[k] = type[k] == 'H';
  /* One entry per residue, not per atom, so this column is shorter than the ones above. */
  SET_VECTOR_ELT(out, 14, index_column(tvm_structure_integers(s, TVM_RESIDUE_CA), residues, 1));
  SET_VECTOR_ELT(out, 15, index_column(tvm_structure_integers(s, TVM_RECORD_LINE), records, 1));
  SET_VECTOR_ELT(out, 16, index_column(tvm_structure_integers(s, TVM_RECORD_RESIDUE), records,
                                       1));
  /* The whole sequence is one string with a letter per residue. Its length is given explicitly,
     and it is protected because ScalarString allocates before taking it in. */
  SEXP sequence = PROTECT(mkCharLen(tvm_structure_text(s, TVM_ONE_LETTER), (int)residues));
  SET_VECTOR_ELT(out, 17, ScalarString(sequence));
  UNPROTECT(1);
  /* The counts vector carries no names, so this order is what the R code has to rely on. The
     values are stored as doubles because an R integer has only 32 bits. */
  const int count_ids[] = {TVM_COUNT_ALTLOC_RESIDUES, TVM_COUNT_DUPLICATE_RESIDUES,
                           TVM_COUNT_HETERO_TAKEN, TVM_COUNT_HETERO_SKIPPED,
                           TVM_COUNT_ALTLOC_DROPPED, TVM_COUNT_RECORDS_READ};
  SEXP counts = allocVector(REALSXP, 6);
  SET_VECTOR_ELT(out, 18, counts);
  for (int k = 0; k < 6; ++k) REAL(counts)[k] = (double)tvm_structure_count(s, count_ids[k]);
  SEXP notes = allocVector(STRSXP, 3);
  SET_VECTOR_ELT(out, 19, notes);
  for (int k = 0; k < 3; ++k) SET_STRING_ELT(notes, k, mkCharCE(tvm_structure_note(s, k), CE_UTF8));
  SET_VECTOR_ELT(out, 20,
                 mkString(tvm_structure_count(s, TVM_COUNT_FORMAT) == 1 ? "mmcif" : "pdb"));
  /* 1-based lines of the kept atoms (NA for mmCIF). */
  SET_VECTOR_ELT(out, 21, index_column(tvm_structure_integers(s, TVM_ATOM_LINE), atoms, 1));
  /* Everything is copied by now, so the memory goes back at once instead of at some later garbage
     collection. The finalizer is still registered, and clearing the pointer keeps it from freeing
     the same address a second time. */
  tvm_structure_free(s);
  R_ClearExternalPtr(owner);
  UNPROTECT(2);
  return out;
}

/* A character vector as the library's fixed-width text column, in memory R
   frees at the end of the .Call. */
static tvm_text_column text_from(SEXP values, const char *what, R_xlen_t n) {
  /* The length is checked against n before any element is touched, since the loops below index
     values up to n. */
  if (TYPEOF(values) != STRSXP || XLENGTH(values) != n)
    error("%s: %lld strings are expected", what, (long long)n);
  /* Starting at 1 keeps the cells at least one byte wide even when all the strings are empty or
     NA. */
  int64_t width = 1;
  for (R_xlen_t k = 0; k < n; ++k) {
    const size_t length = STRING_ELT(values, k) == NA_STRING
                              ? 0 : strlen(translateCharUTF8(STRING_ELT(values, k)));
    if ((int64_t)length > width) width = (int64_t)length;
  }
  /* For "A", "HOH" and NA the width is 3 and the block has 9 bytes: A and two zeros, HOH, then
     three zeros. The longest value has no terminator, so a reader must go by the width. An empty
     vector still gets one zeroed cell. */
  char *data = R_alloc(n > 0 ? (size_t)n : 1, (int)width);
  memset(data, 0, (size_t)(n > 0 ? n : 1) * (size_t)width);
  for (R_xlen_t k = 0; k < n; ++k)
    if (STRING_ELT(values, k) != NA_STRING) {
      const char *v = translateCharUTF8(STRING_ELT(values, k));
      memcpy(data + k * width, v, strlen(v));
    }
  tvm_text_column column = {data, width};
  return column;
}

/* Accepts R integers and doubles alike and returns a fresh copy that lasts until the .Call ends.
   Callers may change it in place without altering the R vector. */
static int64_t *integers_from(SEXP values, const char *what) {
  if (TYPEOF(values) != INTSXP && TYPEOF(values) != REALSXP)
    error("%s: numbers are expected", what);
  const R_xlen_t n = XLENGTH(values);
  int64_t *out = (int64_t *)R_alloc(n > 0 ? (size_t)n : 1, sizeof(int64_t));
  for (R_xlen_t k = 0; k < n; ++k) {
    /* An integer NA is stored as an ordinary int, so it is turned into NA_REAL first; the single
       finite test below then catches NA of both types as well as NaN and infinities. */
    const double v = TYPEOF(values) == INTSXP
                         ? (INTEGER(values)[k] == NA_INTEGER ? NA_REAL : INTEGER(values)[k])
                         : REAL(values)[k];
    if (!R_FINITE(v)) error("%s: whole numbers are expected, got NA", what);
    out[k] = (int64_t)v;
  }
  return out;
}

/* Returns R's own storage, not a copy, so it must only be read. A negative n skips the length
   check, for a caller that takes the length from the vector itself. */
static const double *reals_from(SEXP values, const char *what, R_xlen_t n) {
  if (TYPEOF(values) != REALSXP || (n >= 0 && XLENGTH(values) != n))
    error("%s: %lld doubles are expected", what, (long long)n);
  return REAL(values);
}

/* What of a structure a PDB file cannot hold: a character vector, one
   phrase per reason (the library's words). */
SEXP tv_pdb_limits(SEXP chains, SEXP numbers, SEXP atoms, SEXP residue_names, SEXP atom_names,
                   SEXP coordinates) {
  tvm_pdb_columns columns;
  memset(&columns, 0, sizeof columns);
  /* Each column below carries its own count, so the vectors may differ in length from one another
     and from the number of atoms. */
  columns.atoms = (int64_t)asReal(atoms);
  columns.chain_count = XLENGTH(chains);
  columns.chains = text_from(chains, "chains", XLENGTH(chains));
  columns.number_count = XLENGTH(numbers);
  columns.numbers = integers_from(numbers, "numbers");
  columns.residue_name_count = XLENGTH(residue_names);
  columns.residue_names = text_from(residue_names, "residue_names", XLENGTH(residue_names));
  columns.atom_name_count = XLENGTH(atom_names);
  columns.atom_names = text_from(atom_names, "atom_names", XLENGTH(atom_names));
  columns.coordinate_count = XLENGTH(coordinates);
  columns.coordinates = reals_from(coordinates, "coordinates", -1);
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  int64_t length = 0;
  char first[1024];
  char *text = first;
  int code = tvm_structure_pdb_limits(&columns, text, sizeof first, &length, &context);
  /* The first call tries the stack buffer. A failure with a length of 1024 or more means the text
     plus its terminator did not fit, so the call is repeated with length + 1 bytes; a failure with
     a shorter length is a real one and falls through to tv_failure. */
  if (code != TVM_OK && length >= (int64_t)sizeof first) {
    text = R_alloc((size_t)length + 1, 1);
    code = tvm_structure_pdb_limits(&columns, text, (size_t)length + 1, &length, &context);
  }
  if (code != TVM_OK) return tv_failure(&context, NULL, 0);
  /* Phrases are separated by newlines, so there is one more phrase than newlines: "a\nb" gives 2.
     Empty text gives a vector of length zero, not one empty string. */
  R_xlen_t count = length > 0 ? 1 : 0;
  for (int64_t k = 0; k < length; ++k) count += text[k] == '\n';
  SEXP out = PROTECT(allocVector(STRSXP, count));
  const char *start = text;
  for (R_xlen_t k = 0; k < count; ++k) {
    const char *end = strchr(start, '\n');
    /* The last phrase has no newline after it and runs to the terminator. start then moves beyond
       the text, but count has ended the loop by that time. */
    const int n = end != NULL ? (int)(end - start) : (int)strlen(start);
    SET_STRING_ELT(out, k, mkCharLenCE(start, n, CE_UTF8));
    start += n + 1;
  }
  UNPROTECT(1);
  return out;
}

/* The path is translated to the session's native encoding, the name to UTF-8. Both strings stay
   valid until the .Call returns, so the struct can hold bare pointers to them. */
static tvm_mmcif_output output_from(SEXP file, SEXP name) {
  tvm_mmcif_output output;
  memset(&output, 0, sizeof output);
  output.path = translateChar(STRING_ELT(file, 0));
  output.name = translateCharUTF8(STRING_ELT(name, 0));
  return output;
}

/* The kept atoms as mmCIF (tvm_structure_write_mmcif): columns per atom. */
SEXP tv_write_mmcif(SEXP file, SEXP name, SEXP hetero, SEXP element, SEXP atom_name, SEXP altloc,
                    SEXP residue_name, SEXP chain, SEXP icode, SEXP number, SEXP xyz,
                    SEXP occupancy, SEXP bfactor) {
  /* The length of number sets the atom count; every other column is checked against it, xyz
     against 3 * n, before the library sees the pointers. */
  const R_xlen_t n = XLENGTH(number);
  if (TYPEOF(hetero) != LGLSXP || XLENGTH(hetero) != n)
    error("hetero: %lld flags are expected", (long long)n);
  char *type = R_alloc(n > 0 ? (size_t)n : 1, 1);
  /* An NA flag is written as 'A', like FALSE. */
  for (R_xlen_t k = 0; k < n; ++k) type[k] = LOGICAL(hetero)[k] == TRUE ? 'H' : 'A';
  tvm_mmcif_atoms atoms;
  memset(&atoms, 0, sizeof atoms);
  atoms.count = n;
  atoms.record_type = type;
  atoms.element = text_from(element, "element", n);
  atoms.atom_name = text_from(atom_name, "atom_name", n);
  atoms.altloc = text_from(altloc, "altloc", n);
  atoms.residue_name = text_from(residue_name, "residue_name", n);
  atoms.chain = text_from(chain, "chain", n);
  atoms.insertion_code = text_from(icode, "icode", n);
  atoms.residue_number = integers_from(number, "number");
  atoms.xyz = reals_from(xyz, "xyz", 3 * n);
  atoms.occupancy = reals_from(occupancy, "occupancy", n);
  atoms.bfactor = reals_from(bfactor, "bfactor", n);
  atoms.xyz_decimals = -1;
  tvm_mmcif_output output = output_from(file, name);
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_structure_write_mmcif(&output, &atoms, &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return R_NilValue;
}

/* Every atom record of a PDB file's text as mmCIF
   (tvm_structure_write_pdb_as_mmcif); lines are 1-based here. */
SEXP tv_write_pdb_as_mmcif(SEXP file, SEXP name, SEXP text, SEXP record_line,
                           SEXP record_bfactor, SEXP element_line, SEXP element) {
  /* Raw bytes are passed with their length, so the text needs no terminator and goes through no
     encoding translation. */
  if (TYPEOF(text) != RAWSXP) error("text: the PDB file's bytes are expected");
  const R_xlen_t records = XLENGTH(record_line), elements = XLENGTH(element_line);
  int64_t *lines = integers_from(record_line, "record_line");
  for (R_xlen_t k = 0; k < records; ++k) --lines[k];
  int64_t *at = integers_from(element_line, "element_line");
  for (R_xlen_t k = 0; k < elements; ++k) --at[k];
  const double *values = reals_from(record_bfactor, "record_bfactor", records);
  tvm_text_column names = text_from(element, "element", elements);
  tvm_mmcif_output output = output_from(file, name);
  tvm_context context;
  tv_context_from(&context, R_NilValue, R_NilValue);
  if (tvm_structure_write_pdb_as_mmcif(&output, (const char *)RAW(text), XLENGTH(text), records,
                                       lines, values, elements, at, names,
                                       &context) != TVM_OK)
    return tv_failure(&context, NULL, 0);
  return R_NilValue;
}
