// The library's own processor probe (common/cpu.hpp) for the C shims, so
// that the R package asks the CPU in one place only, as the entries do.
#include "common/cpu.hpp"

extern "C" const char *tv_isa_name(void) noexcept {
  return tolvanex::isa_name(tolvanex::cpu_has_avx2() ? tolvanex::Isa::avx2 : tolvanex::Isa::baseline);
}
