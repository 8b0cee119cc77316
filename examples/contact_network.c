/*
 * contact_network - the structural chain of the library on a real protein.
 *
 * Reads the C-alpha atoms of a PDB file (default: the shipped ubiquitin,
 * data/1ubq.pdb), builds the contact network with a 15 A cut-off
 * (contactDist), the Hessian with unit springs (buildHess), decomposes it
 * with LAPACKE dsyevd, accumulates the pseudo-inverse over all but the six
 * zero modes (invHess), and compares the predicted mean-square fluctuations
 * (traces of the 3x3 diagonal blocks) with the experimental B-factors.
 *
 *   contact_network [file.pdb]
 */
#include <lapacke.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tolvanex.h"

#ifndef TOLVANEX_EXAMPLE_STRUCTURE
#define TOLVANEX_EXAMPLE_STRUCTURE "data/1ubq.pdb"
#endif

typedef struct {
  int32_t count, capacity;
  double *x, *y, *z, *bfactor;
} Calphas;

static double field(const char *line, int start, int width) {
  char buf[16];
  memcpy(buf, line + start, (size_t)width);
  buf[width] = '\0';
  return atof(buf);
}

/* PDB fixed columns: record 1-6, atom name 13-16, alternate location 17,
 * x 31-38, y 39-46, z 47-54, B-factor 61-66. First model, first altloc. */
static int read_calphas(const char *path, Calphas *ca) {
  FILE *f = fopen(path, "r");
  char line[256];
  if (f == NULL) return -1;
  memset(ca, 0, sizeof *ca);
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "ENDMDL", 6) == 0) break;
    if (strncmp(line, "ATOM  ", 6) != 0 || strlen(line) < 66) continue;
    if (strncmp(line + 12, " CA ", 4) != 0 || (line[16] != ' ' && line[16] != 'A')) continue;
    if (ca->count == ca->capacity) {
      int32_t cap = ca->capacity ? 2 * ca->capacity : 256;
      double **arrays[4] = {&ca->x, &ca->y, &ca->z, &ca->bfactor};
      for (int a = 0; a < 4; ++a) {
        double *grown = realloc(*arrays[a], (size_t)cap * sizeof(double));
        if (grown == NULL) {
          fclose(f);
          return -1;
        }
        *arrays[a] = grown;
      }
      ca->capacity = cap;
    }
    ca->x[ca->count] = field(line, 30, 8);
    ca->y[ca->count] = field(line, 38, 8);
    ca->z[ca->count] = field(line, 46, 8);
    ca->bfactor[ca->count] = field(line, 60, 6);
    ++ca->count;
  }
  fclose(f);
  return ca->count > 1 ? 0 : -1;
}

static double pearson(const double *a, const double *b, int32_t n) {
  double ma = 0, mb = 0, sab = 0, saa = 0, sbb = 0;
  for (int32_t k = 0; k < n; ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= n;
  mb /= n;
  for (int32_t k = 0; k < n; ++k) {
    sab += (a[k] - ma) * (b[k] - mb);
    saa += (a[k] - ma) * (a[k] - ma);
    sbb += (b[k] - mb) * (b[k] - mb);
  }
  return sab / sqrt(saa * sbb);
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : TOLVANEX_EXAMPLE_STRUCTURE;
  Calphas ca;
  if (read_calphas(path, &ca) != 0) {
    fprintf(stderr, "contact_network: no C-alpha atoms read from %s\n", path);
    return 1;
  }
  const int32_t n = ca.count, order = 3 * n, skip = 6;
  const size_t nn = (size_t)n * n, hh = (size_t)order * order;
  const double sqCutoff = 15.0 * 15.0;

  int32_t *contactMap = calloc(nn, sizeof *contactMap);
  int32_t *modeList = malloc((size_t)order * sizeof *modeList);
  double *diffX = calloc(nn, sizeof(double)), *diffY = calloc(nn, sizeof(double));
  double *diffZ = calloc(nn, sizeof(double)), *sqDist = calloc(nn, sizeof(double));
  double *springs = malloc(nn * sizeof(double));
  double *hessian = calloc(hh, sizeof(double)), *pinv = calloc(hh, sizeof(double));
  double *lambda = malloc((size_t)order * sizeof(double));
  double *fluct = calloc((size_t)n, sizeof(double));
  if (!contactMap || !modeList || !diffX || !diffY || !diffZ || !sqDist || !springs ||
      !hessian || !pinv || !lambda || !fluct) {
    fprintf(stderr, "contact_network: out of memory\n");
    return 1;
  }
  for (size_t k = 0; k < nn; ++k) springs[k] = 1.0;

  contactDist(contactMap, diffX, diffY, diffZ, sqDist, &n, &sqCutoff, ca.x, ca.y, ca.z);
  size_t contacts = 0;
  for (size_t k = 0; k < nn; ++k) contacts += contactMap[k] == 1;
  buildHess(&n, contactMap, hessian, springs, diffX, diffY, diffZ, sqDist);

  /* dsyevd overwrites its matrix with the eigenvectors (ascending
   * eigenvalues); the Hessian itself is no longer needed afterwards. */
  if (LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'U', order, hessian, order, lambda) != 0) {
    fprintf(stderr, "contact_network: eigen-decomposition failed\n");
    return 1;
  }
  for (int32_t m = 0; m < order; ++m) modeList[m] = m + 1;
  invHess(&order, pinv, hessian, modeList, lambda, &skip, hessian);

  for (int32_t p = 0; p < n; ++p)
    for (int32_t a = 0; a < 3; ++a) fluct[p] += pinv[(size_t)(3 * p + a) * (order + 1)];

  printf("structure        %s\n", path);
  printf("C-alpha nodes    %d\n", n);
  printf("contacts         %zu (pairs within 15 A)\n", contacts / 2);
  printf("smallest eigenvalues (six zero modes, then the first non-zero):\n ");
  for (int m = 0; m < 7 && m < order; ++m) printf(" %.3g", lambda[m]);
  printf("\n");
  printf("Pearson r(fluctuations, B-factors) = %.3f\n", pearson(fluct, ca.bfactor, n));

  free(contactMap), free(modeList), free(diffX), free(diffY), free(diffZ), free(sqDist);
  free(springs), free(hessian), free(pinv), free(lambda), free(fluct);
  free(ca.x), free(ca.y), free(ca.z), free(ca.bfactor);
  return 0;
}
