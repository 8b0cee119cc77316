// The argument checks both pseudo-likelihood fits share (the symmetric fit
// of api.cpp and the per-column fits of asymmetric_api.cpp), so that the two
// refuse the same alignments, penalties, weights and options with the same
// words.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/status.hpp"
#include "direct_coupling/checks.hpp"
#include "pseudo_likelihood/kernel.hpp"

namespace tolvanex::models::plm {

inline constexpr int kMaxHistory = 64;

// q in range, at least min_columns columns (0: the alignment check's own
// rule), the codes, the fit's 32-bit indexing, and the penalties.
inline void check_model_arguments(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                  double lambda_h, double lambda_j, int64_t min_columns = 0) {
  if (q < 2 || q > kMaxStates)
    throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
  if (ncol < min_columns)
    throw Error(TVM_BAD_ARGUMENT, "ncol must be >= %lld, not %lld",
                static_cast<long long>(min_columns), static_cast<long long>(ncol));
  check_alignment(codes, nrow, ncol, q);
  const int qp = (q + 3) / 4 * 4;
  if (static_cast<double>(ncol) * q * qp >= 2147483647.0)
    throw Error(TVM_BAD_ARGUMENT, "ncol = %lld columns of %d states are more than the fit indexes",
                static_cast<long long>(ncol), q);
  if (!(lambda_h >= 0.0 && std::isfinite(lambda_h)))
    throw Error(TVM_BAD_ARGUMENT, "lambda_h must be finite and >= 0, not %g", lambda_h);
  if (!(lambda_j >= 0.0 && std::isfinite(lambda_j)))
    throw Error(TVM_BAD_ARGUMENT, "lambda_j must be finite and >= 0, not %g", lambda_j);
}

inline void check_history(int32_t history) {
  if (history < 1 || history > kMaxHistory)
    throw Error(TVM_BAD_ARGUMENT, "history must be in [1, %d], not %d", kMaxHistory, history);
}

inline void check_fit_options(double tolerance, int32_t max_iterations, int32_t history) {
  if (!(tolerance > 0.0 && std::isfinite(tolerance)))
    throw Error(TVM_BAD_ARGUMENT, "tolerance must be finite and > 0, not %g", tolerance);
  if (max_iterations < 0)
    throw Error(TVM_BAD_ARGUMENT, "max_iterations must be >= 0, not %d", max_iterations);
  check_history(history);
}

// The caller's weights must be finite and >= 0 (NULL: 1 each).
inline void check_weight_values(const double *weights, int64_t nrow) {
  if (weights == nullptr) return;
  for (int64_t n = 0; n < nrow; ++n)
    if (!(weights[n] >= 0.0 && std::isfinite(weights[n])))
      throw Error(TVM_BAD_ARGUMENT, "weight %lld is %g: weights must be finite and >= 0",
                  static_cast<long long>(n), weights[n]);
}

// The weights to use: the caller's, or 1 each held here.
struct Weights {
  std::vector<double> ones;
  const double *weights = nullptr;
};

inline Weights weights_or_ones(const double *weights, int64_t nrow) {
  Weights w;
  if (weights == nullptr) {
    w.ones.assign(static_cast<size_t>(nrow), 1.0);
    w.weights = w.ones.data();
  } else {
    w.weights = weights;
  }
  return w;
}

}  // namespace tolvanex::models::plm
