// The public header as a C++20 program sees it: it compiles with a strict
// warning set as errors, every routine is noexcept and has C linkage, and a
// call by reference links and runs.
#include "tolvanex.h"

#include <cstdint>
#include <type_traits>

// A host binds the routines by name through C function pointers; these are
// the types it uses, and C++ sees them as noexcept.
static_assert(std::is_same_v<decltype(&computeORMI),
                             void (*)(const int32_t *, const int32_t *, const int32_t *, double *,
                                      const int32_t *, const int32_t *) noexcept>);
static_assert(std::is_same_v<decltype(&MIJ), double (*)(int32_t, int32_t, int32_t, double,
                                                        const double *, const double *,
                                                        int32_t) noexcept>);
static_assert(noexcept(computeSUMI(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
static_assert(noexcept(contactDist(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr)));
static_assert(noexcept(buildInteract(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr)));

int main() {
  // getBfacs of the two-node example: b = (800, -19).
  const std::int32_t n = 2;
  const double source[4] = {1.0, 10.0, 100.0, 1000.0};
  double b[2] = {0.0, 0.0};
  getBfacs(&n, source, b);
  return (b[0] == 800.0 && b[1] == -19.0) ? 0 : 1;
}
