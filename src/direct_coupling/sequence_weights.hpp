// Sequence weights shared by the direct-coupling models.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvanex::models {

// weights[n] = 1 / (sequences similar to n, itself included); see
// tvm_sequence_weights for the rule. Returns Meff, their sum in row order.
double sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol, double threshold,
                        int threads, double *weights);

}  // namespace tolvanex::models
