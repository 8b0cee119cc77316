# Strict floating point for every target in the tree: the results of the
# library are fixed by the order of operations, so the compiler may neither
# fuse a*b+c into one rounding nor reassociate. No fast-math family flag is
# ever added here.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Interface target carrying the warning set; CI turns warnings into errors.
add_library(tolvanex_warnings INTERFACE)
target_compile_options(tolvanex_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wpedantic>
  $<$<BOOL:${TOLVANEX_WERROR}>:-Werror>)

# x86-64 kernels compiled for AVX2 get exactly -mavx2, without -mfma, so no
# fused multiply-add can appear even where the compiler vectorises. The one
# exception is src/core/network/invHess_fma.cpp, whose multiply-adds are written
# as intrinsics in a sequence proven to give the division's bits (see
# src/common/simd/fma.hpp); -ffp-contract=off still holds there.
set(TOLVANEX_AVX2_FLAGS -mavx2)
if(TOLVANEX_AVX2 AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set(TOLVANEX_AVX2 OFF)
endif()
