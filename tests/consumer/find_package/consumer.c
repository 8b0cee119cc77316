/* The installed header and library from C99, through the CMake package. */
#include <tolvanex.h>

int main(void) {
  /* getBfacs of the two-node example: b = (800, -19). */
  const int32_t n = 2;
  const double source[4] = {1.0, 10.0, 100.0, 1000.0};
  double b[2] = {0.0, 0.0};
  getBfacs(&n, source, b);
  return (b[0] == 800.0 && b[1] == -19.0) ? 0 : 1;
}
