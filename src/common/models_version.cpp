// Version and machine queries of the companion library.
#include <sched.h>

#include "tolvanex_models.h"

extern "C" const char *tvm_version(void) noexcept { return TVM_VERSION_STRING; }

extern "C" int32_t tvm_available_cores(void) noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}
