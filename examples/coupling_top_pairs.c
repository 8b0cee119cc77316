/*
 * coupling_top_pairs: scores the columns of a protein alignment with the four
 * coupling routines and prints, for each, the ten most strongly coupled
 * pairs of columns that are at least five apart.
 *
 *   coupling_top_pairs [alignment.fasta]
 *
 * Residues ACDEFGHIKLMNPQRSTVWY are codes 0..19; gaps and unknown residues
 * are code 20, the one excluded code (q = 21, g = 1).
 */
#include "tolvanex.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef TOLVANEX_EXAMPLE_ALIGNMENT
#define TOLVANEX_EXAMPLE_ALIGNMENT "data/Pkinase_uniprot20k_hits.fasta"
#endif

/* kGap has to stay the highest code, kAlphabet - 1, because the library excludes the last g codes
   and main passes g = 1. */
enum { kAlphabet = 21, kGap = 20, kTop = 10, kMinSeparation = 5 };

/* length is set by the first row and shared by the others; each row is a separate heap string that
   main frees. */
typedef struct {
  char **rows;
  int count, capacity, length;
} Alignment;

static int residue_code(int c) {
  static const char order[] = "ACDEFGHIKLMNPQRSTVWY";
  const char *at = strchr(order, toupper(c));
  /* strchr also matches the terminating zero, so c == 0 is tested apart; otherwise it would give
     20 by accident of the string's length. For example 'c' becomes 'C' and gives 1, while '-' is
     not found and gives kGap. */
  return (c != 0 && at != NULL) ? (int)(at - order) : kGap;
}

static void fail(const char *what, const char *path) {
  fprintf(stderr, "coupling_top_pairs: %s: %s\n", path, what);
  exit(1);
}

/* Takes ownership of row. A NULL row means no header has been seen yet, so the call made at the
   first '>' adds nothing. */
static void add_row(Alignment *a, char *row, const char *path) {
  if (row == NULL) return;
  const int len = (int)strlen(row);
  if (a->count == 0) a->length = len;
  if (len != a->length) fail("rows of different lengths (not an alignment)", path);
  if (a->count == a->capacity) {
    /* Doubling from 64 (64, 128, 256) keeps the number of reallocations small for large
       alignments. */
    a->capacity = a->capacity ? 2 * a->capacity : 64;
    a->rows = realloc(a->rows, sizeof(char *) * (size_t)a->capacity);
    if (a->rows == NULL) fail("out of memory", path);
  }
  a->rows[a->count++] = row;
}

/* Aligned FASTA: a '>' line names each sequence, the lines after it hold
 * its residues. */
static Alignment read_fasta(const char *path) {
  Alignment a = {NULL, 0, 0, 0};
  FILE *f = fopen(path, "r");
  if (f == NULL) fail("cannot open", path);
  char line[65536];
  char *row = NULL;
  size_t used = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '>') {
      add_row(&a, row, path);
      row = calloc(1, 1);
      used = 0;
      continue;
    }
    if (row == NULL) fail("not FASTA (no '>' header before residues)", path);
    const size_t n = strlen(line);
    row = realloc(row, used + n + 1);
    /* Copying n + 1 bytes brings the terminator along, so row is a complete string after each
       line; the next line overwrites that terminator, since used leaves it out. */
    memcpy(row + used, line, n + 1);
    used += n;
  }
  /* No '>' follows the last sequence, so it is added here. */
  add_row(&a, row, path);
  fclose(f);
  if (a.count == 0 || a.length == 0) fail("no aligned sequences", path);
  return a;
}

typedef struct {
  double score;
  int i, j;
} Pair;

static int by_score_descending(const void *x, const void *y) {
  const double a = ((const Pair *)x)->score, b = ((const Pair *)y)->score;
  /* Gives 1 when a is smaller, which sorts it later: 0.2 against 0.5 yields 1 - 0. */
  return (a < b) - (a > b);
}

static void print_top_pairs(const char *name, const double *scores, int ncol, double seconds) {
  Pair *pairs = malloc(sizeof(Pair) * (size_t)ncol * (size_t)ncol);
  int n = 0;
  /* Only i < j is visited, as the scores are symmetric. With ncol = 7 the pairs are (0,5), (0,6)
     and (1,6); with ncol <= 5 there are none and just the heading is printed. */
  for (int i = 0; i < ncol; ++i)
    for (int j = i + kMinSeparation; j < ncol; ++j)
      pairs[n++] = (Pair){scores[i + (size_t)j * (size_t)ncol], i, j};
  qsort(pairs, (size_t)n, sizeof(Pair), by_score_descending);
  printf("%s (%.3f s): top %d pairs of columns at least %d apart\n", name, seconds, kTop,
         kMinSeparation);
  for (int k = 0; k < kTop && k < n; ++k)
    printf("  %2d. columns %4d - %4d  %.6f bits\n", k + 1, pairs[k].i + 1, pairs[k].j + 1,
           pairs[k].score);
  free(pairs);
}

/* Only differences between two calls are meaningful; a monotonic clock is not moved by changes to
   the wall time. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : TOLVANEX_EXAMPLE_ALIGNMENT;
  Alignment a = read_fasta(path);
  const int32_t nrow = a.count, ncol = a.length;
  const int32_t q = kAlphabet, g = 1, logflag = 0;

  /* Column-major: the codes of one column are contiguous. */
  int32_t *symbols = malloc(sizeof(int32_t) * (size_t)nrow * (size_t)ncol);
  double *scores = malloc(sizeof(double) * (size_t)ncol * (size_t)ncol);
  if (symbols == NULL || scores == NULL) fail("out of memory", path);
  for (int c = 0; c < ncol; ++c)
    for (int r = 0; r < nrow; ++r)
      symbols[r + (size_t)c * (size_t)nrow] = residue_code(a.rows[r][c]);
  printf("%s: %d sequences x %d columns\n\n", path, nrow, ncol);

  /* computeORMI adds to its output, so it gets a zeroed matrix. */
  double t0 = now();
  memset(scores, 0, sizeof(double) * (size_t)ncol * (size_t)ncol);
  computeORMI(symbols, &ncol, &nrow, scores, &q, &logflag);
  /* The elapsed time is evaluated before the call is entered, so sorting and printing are not
     counted. */
  print_top_pairs("computeORMI (all rows, all 21 codes)", scores, ncol, now() - t0);

  t0 = now();
  /* scores is reused without clearing, because this routine and the two after it assign every
     element. */
  computeSUMI(symbols, &ncol, &nrow, scores, &g, &q, &logflag);
  print_top_pairs("computeSUMI (rows without gaps in either column)", scores, ncol, now() - t0);

  t0 = now();
  computeESMI(symbols, &ncol, &nrow, scores, &g, &q, &logflag);
  print_top_pairs("computeESMI (per-column marginals)", scores, ncol, now() - t0);

  t0 = now();
  computeDEMI(symbols, &ncol, &nrow, scores, &g, &q, &logflag);
  print_top_pairs("computeDEMI (H_i + H_j - H_ij)", scores, ncol, now() - t0);

  for (int r = 0; r < a.count; ++r) free(a.rows[r]);
  free(a.rows);
  free(symbols);
  free(scores);
  return 0;
}
