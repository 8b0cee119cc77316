// The coupling kernels for the baseline instruction set.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "coupling/frame.hpp"

#define TOLVANEX_KERNEL_NS baseline
#include "coupling/kernels.inc"
