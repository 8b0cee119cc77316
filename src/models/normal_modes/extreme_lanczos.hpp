// The largest eigenvalues of a symmetric positive semi-definite operator by
// Lanczos, in one deterministic arrangement shared by every path that needs
// an extreme of a spectrum without an eigendecomposition: the sparse
// network's rigidity check (lambda_max of H and, by shift-invert, its
// lambda_min) and the dense subset's zero-mode scale (lambda_max of a dense
// Hessian or Kirchhoff matrix).
//
// The run starts from a fixed vector, orthogonalises every new Lanczos
// vector against the projected-out space and every earlier one (classical
// Gram-Schmidt, twice), and stops at a fixed rule: the largest Ritz value's
// residual |beta_m s_m| at most `tolerance` of it, that value grown by at
// most `stall` of itself in a step (from the sixth on), or `steps` steps.
// The same inputs give the same bits on every run and thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tolvanex::models::lanczos {

// At most kRigiditySteps steps, stopped once the largest Ritz value's
// residual is kRitzTolerance of it or the value grows by at most kRitzStall
// of itself in a step. A verdict within a factor kNearThreshold of the
// zero-mode tolerance is measured again, to kRefineTolerance in up to
// kRefineSteps steps.
inline constexpr int64_t kRigiditySteps = 40;
inline constexpr double kRitzTolerance = 1e-2;
inline constexpr double kRitzStall = 1e-4;
inline constexpr double kNearThreshold = 4.0;
inline constexpr int64_t kRefineSteps = 120;
inline constexpr double kRefineTolerance = 1e-10;

struct Stop {
  int64_t steps;     // at most
  double tolerance;  // residual over value
  double stall;      // growth of the value in a step over the value (0: never)
};
inline constexpr Stop kFirst{kRigiditySteps, kRitzTolerance, kRitzStall};
inline constexpr Stop kRefined{kRefineSteps, kRefineTolerance, 0.0};

struct Ritz {
  std::vector<double> values;  // descending
  std::vector<double> top;     // the largest value's vector (dim)
  int64_t steps = 0;
};

// The operator's largest Ritz values on a space of dimension `rank` inside
// R^dim: `apply` computes y = A x (and projects y onto that space),
// `project` projects a vector onto it (the identity for the whole of
// R^dim). Throws Error when the tridiagonal eigensolver fails.
Ritz largest_ritz(int64_t dim, int64_t rank,
                  const std::function<void(const double *, double *)> &apply,
                  const std::function<void(double *)> &project, Stop stop);

}  // namespace tolvanex::models::lanczos
