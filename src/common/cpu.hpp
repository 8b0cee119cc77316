// Instruction-set choice for kernels that have more than one path. The
// choice is made at each entry from the CPU and passed down explicitly; no
// mutable global holds it. Every path gives the same bits, so the choice only
// changes speed. TOLVANEX_ISA=baseline in the environment forces the
// baseline x86-64 path (used by the tests to cover both); TOLVANEX_ISA=avx2
// keeps the AVX2 kernels from using fused multiply-adds.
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

inline bool cpu_has_fma() noexcept {
#if defined(TOLVANEX_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

inline Isa select_isa() noexcept {
  const char *forced = std::getenv("TOLVANEX_ISA");
  if (forced != nullptr && std::strcmp(forced, "baseline") == 0) return Isa::baseline;
  return cpu_has_avx2() ? Isa::avx2 : Isa::baseline;
}

// Whether an AVX2 kernel may use its multiply-add variant (only kernels
// whose multiply-add sequences are proven to give the bits of the plain
// operations have one): the CPU has FMA as well and TOLVANEX_ISA is not
// "avx2".
inline bool select_fma(Isa isa) noexcept {
  if (isa != Isa::avx2) return false;
  const char *forced = std::getenv("TOLVANEX_ISA");
  if (forced != nullptr && std::strcmp(forced, "avx2") == 0) return false;
  return cpu_has_fma();
}

}  // namespace tolvanex
