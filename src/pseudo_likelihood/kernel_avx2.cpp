// The pseudo-likelihood sweep compiled with -mavx2 (and no -mfma): the same
// operations as the baseline path, four states a lane.
#define SWEEP_NAME sweep_avx2
#include "pseudo_likelihood/kernel.inc"
