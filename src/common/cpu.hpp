// Instruction-set choice for kernels that have more than one path. The
// choice is made at each entry from the CPU and passed down explicitly; no
// mutable global holds it. Every path gives the same bits, so the choice only
// changes speed. TOLVANEX_ISA=baseline in the environment forces the
// baseline x86-64 path (used by the tests to cover both).
#pragma once

#include <cstdlib>
#include <cstring>

namespace tolvanex {

enum class Isa { baseline, avx2 };

inline const char *isa_name(Isa isa) noexcept {
  return isa == Isa::avx2 ? "avx2" : "baseline";
}

inline bool cpu_has_avx2() noexcept {
#if defined(TOLVANEX_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

inline Isa select_isa() noexcept {
  const char *forced = std::getenv("TOLVANEX_ISA");
  if (forced != nullptr && std::strcmp(forced, "baseline") == 0) return Isa::baseline;
  return cpu_has_avx2() ? Isa::avx2 : Isa::baseline;
}

}  // namespace tolvanex
