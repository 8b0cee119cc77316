// Whether a factored network is rigid, and how well conditioned it is,
// from the extreme modes alone.
//
// The rule (the dense path's too): an eigenvalue of H is a zero mode when it
// is at most kZeroModeTolerance times the largest, lambda_max. A network is
// rigid when exactly the model's rigid motions are zero modes, i.e. when
// lambda_min, the lowest eigenvalue on the complement N^perp of the rigid
// motions, is above kZeroModeTolerance * lambda_max.
//
// The structural checks (pieces, three springs a node) and a failed
// factorisation catch only part of that: a rod, a sheet or a hinge whose
// springs are nearly collinear or coplanar leaves H_FF positive definite in
// rounding, with pivots of 1e-10 of the scale, and its solves then answer
// with fluctuations of 1e7. So both extremes are measured:
//
// - lambda_max by Lanczos on H itself (one sparse product a step);
// - lambda_min as 1 / theta_max of P G P = H^+ (enm.cpp): shift-invert
//   Lanczos on the factor already computed, one solve a step. For a network
//   that is not rigid, P G P is no pseudo-inverse, but its largest
//   eigenvalue is then that of a nearly singular H_FF, about 1 / (eps
//   lambda_max) or larger, so it is refused all the same.
//
// Both runs are the shared Lanczos of normal_modes/extreme_lanczos.hpp
// (fixed start vector, every new vector orthogonalised against the null
// space and every earlier one), stopped by its first rule, kFirst, and by
// kRefined near the threshold. The same inputs give the same bits on every
// run and thread count.
//
// The condition lambda_max / lambda_min bounds how many digits of the
// pseudo-inverse are right: a relative error of eps * condition in the
// lowest eigenvalue passes straight into the soft mode's share of every
// fluctuation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "blas.hpp"
#include "enm.hpp"
#include "normal_modes/extreme_lanczos.hpp"

namespace tolvanex::models::sparse {
namespace {

using lanczos::kFirst;
using lanczos::kRefined;
using lanczos::largest_ritz;
using lanczos::Ritz;
using lanczos::Stop;

long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

double accuracy_bound(double condition) {
  // Below 1 only by the estimates' rounding (a complete graph has 1).
  if (!(condition > 0)) return std::numeric_limits<double>::quiet_NaN();
  return std::min(1.0, std::max(kAccuracyFloor, kAccuracyFactor * kUnitRoundoff * condition));
}

void Network::check_rigidity() {
  const int64_t rank = dim_ - nnull_;
  const auto project_fn = [this](double *x) { project(x); };
  const auto highest = [&](Stop stop) {
    return largest_ritz(
        dim_, rank,
        [this](const double *x, double *y) {
          apply_matrix(x, y);
          project(y);
        },
        project_fn, stop);
  };
  const auto lowest = [&](Stop stop) {
    return largest_ritz(
        dim_, rank,
        [this](const double *x, double *y) {
          apply_grounded_inverse(x, y, 1);
          project(y);
        },
        project_fn, stop);
  };
  // The Lanczos bases of the two estimates (one at a time).
  const Held held(run(), (std::max(kRigiditySteps, kRefineSteps) + 2) * dim_ * 8);
  Ritz high = highest(kFirst);
  report("rigidity check", 0.5, 1);
  Ritz low = lowest(kFirst);
  const auto measure = [&] {
    lambda_max_ = high.values.empty() ? 0.0 : high.values.front();
    const double theta = low.values.empty() ? 0.0 : low.values.front();
    lambda_min_ = theta > 0 ? 1.0 / theta : 0.0;
    rigidity_steps_ += high.steps + low.steps;
  };
  measure();
  // Near the threshold a few digits do not decide: measure both extremes
  // again to nearly full precision, as a dense eigendecomposition has them.
  const double ratio = lambda_max_ > 0 ? lambda_min_ / lambda_max_ : 0.0;
  if (ratio > kZeroModeTolerance / kNearThreshold && ratio < kZeroModeTolerance * kNearThreshold) {
    high = highest(kRefined);
    low = lowest(kRefined);
    measure();
  }
  const double threshold = kZeroModeTolerance * lambda_max_;
  if (lambda_max_ > 0 && lambda_min_ > threshold) return;
  // Not rigid: the soft modes Lanczos found, and the nodes the softest moves
  // most (at least a quarter of the largest squared amplitude).
  int64_t soft = 0;
  for (double v : low.values)
    if (!(v > 0) || 1.0 / v <= threshold) ++soft;
  soft = std::max<int64_t>(soft, 1);
  std::vector<double> amplitude(static_cast<size_t>(n_), 0.0);
  double most = 0;
  for (int64_t i = 0; i < n_; ++i) {
    double a = 0;
    for (int t = 0; t < d_; ++t) a += low.top[d_ * i + t] * low.top[d_ * i + t];
    amplitude[i] = a;
    most = std::max(most, a);
  }
  std::vector<int64_t> loose;
  for (int64_t i = 0; i < n_; ++i)
    if (amplitude[i] >= 0.25 * most) loose.push_back(i);
  char text[TVM_MESSAGE_SIZE];
  std::snprintf(text, sizeof text,
                "not rigid: at least %lld zero modes where the %s has %lld (the lowest other mode is "
                "%.3g of the highest, at most %g counts as zero); a free motion moves %s most",
                ll(nnull_ + soft), model_ == TVM_ENM_ANM ? "ANM" : "GNM", ll(nnull_),
                lambda_max_ > 0 ? lambda_min_ / lambda_max_ : 0.0, kZeroModeTolerance,
                list_nodes(loose).c_str());
  throw NotRigid(std::move(loose), text);
}

}  // namespace tolvanex::models::sparse
