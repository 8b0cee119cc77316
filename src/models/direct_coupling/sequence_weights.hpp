// Sequence weights shared by the direct-coupling models.
#pragma once

#include <cstdint>
#include <vector>

#include "common/context.hpp"
#include "direct_coupling/checks.hpp"

namespace tolvanex::models {

// Thresholds are read as whole millionths: the identity rule compares
// integers only (see tvm_dca_sequence_weights).
inline constexpr int64_t kMillion = 1000000;
int64_t threshold_millionths(double threshold);

// The fewest mismatches, of ncol columns, at which two sequences are no
// longer similar at a threshold of `millionths` / 10^6.
int64_t mismatch_limit(int64_t ncol, int64_t millionths);

// Bytes sequence_weights holds: the row-major copy of the codes (one
// short a code) and a count per sequence.
int64_t sequence_weights_bytes(int64_t nrow, int64_t ncol);

// weights[n] = 1 / (sequences similar to n, itself included); see
// tvm_dca_sequence_weights for the rule. Returns Meff, their sum in row
// order. run (if not NULL) accounts the buffers.
double sequence_weights(const int32_t *codes, int64_t nrow, int64_t ncol, double threshold,
                        int threads, double *weights, const Progress &progress = Progress{},
                        Run *run = nullptr);

}  // namespace tolvanex::models
