/* The public header as a C99 program sees it: it compiles with every warning
 * as an error, and a call by reference links and runs. */
#include "tolvanex.h"

#include <math.h>
#include <stdio.h>

int main(void) {
  /* Two identical columns of three rows: their mutual information equals
   * the entropy of one column. */
  const int32_t symbols[6] = {0, 1, 1, 0, 1, 1};
  const int32_t ncol = 2, nrow = 3, q = 2, g = 0, logflag = 0;
  double scores[4] = {0.0, 0.0, 0.0, 0.0};
  computeSUMI(symbols, &ncol, &nrow, scores, &g, &q, &logflag);
  if (!(scores[1] == scores[0] && scores[2] == scores[0] && scores[0] > 0.9)) {
    fprintf(stderr, "unexpected scores %g %g %g %g\n", scores[0], scores[1],
            scores[2], scores[3]);
    return 1;
  }
  return 0;
}
