// Links through the installed package and calls two routines by reference.
#include <tolvanex.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
  if (std::strcmp(TOLVANEX_VERSION_STRING, "0.1.0") != 0) return 1;
  // Nodes at (0, 0, 0) and (3, 0, 0) with a squared cut-off of 9: in
  // contact, differences -3, squared distance 9.
  const std::int32_t n = 2;
  const double cutoff = 9.0, x[2] = {0.0, 3.0}, y[2] = {0.0, 0.0}, z[2] = {0.0, 0.0};
  std::int32_t map[4] = {0, 0, 0, 0};
  double dx[4] = {}, dy[4] = {}, dz[4] = {}, sq[4] = {};
  contactDist(map, dx, dy, dz, sq, &n, &cutoff, x, y, z);
  if (map[1] != 1 || map[2] != 1 || dx[1] != -3.0 || dx[2] != -3.0 || sq[1] != 9.0) {
    std::fprintf(stderr, "contactDist gave an unexpected result\n");
    return 1;
  }
  // MIJ by value: row 2, column 2 gives (A * B) * 0.5.
  const double a[1] = {3.0}, b[1] = {4.0};
  return MIJ(2, 2, 0, 1.0, a, b, 0) == 6.0 ? 0 : 1;
}
