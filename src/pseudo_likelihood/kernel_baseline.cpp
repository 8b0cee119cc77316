// The pseudo-likelihood sweep on the baseline x86-64 path.
#define SWEEP_NAME sweep_baseline
#include "pseudo_likelihood/kernel.inc"
