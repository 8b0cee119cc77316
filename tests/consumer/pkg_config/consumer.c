/* A C99 program built with nothing but the flags pkg-config gives for the
 * installed tolvanex.pc (scripts/reliability.sh compiles and runs it). */
#include <tolvanex.h>

#include <stdio.h>

int main(void) {
  /* invHess with n = 2, identity vectors, mode list (2, 1), eigenvalues
   * (4, 8): P(1, 1) = 0.25, P(0, 0) = 0.125, the off-diagonal stays 0. */
  const int32_t n = 2, skip = 0, modes[2] = {2, 1};
  const double identity[4] = {1.0, 0.0, 0.0, 1.0}, eigenvalues[2] = {4.0, 8.0};
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  invHess(&n, p, identity, modes, eigenvalues, &skip, identity);
  if (!(p[0] == 0.125 && p[3] == 0.25 && p[1] == 0.0 && p[2] == 0.0)) {
    fprintf(stderr, "invHess gave %g %g %g %g\n", p[0], p[1], p[2], p[3]);
    return 1;
  }
  printf("tolvanex %s through pkg-config: ok\n", TOLVANEX_VERSION_STRING);
  return 0;
}
