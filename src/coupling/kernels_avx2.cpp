// The coupling kernels for the avx2 instruction set.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "coupling/frame.hpp"

#define TOLVANEX_KERNEL_NS avx2
#include "coupling/kernels.inc"
