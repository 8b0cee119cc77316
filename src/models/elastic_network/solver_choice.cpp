// The dense path's memory estimate and the choice between the dense and
// the sparse solver: one rule for every host, so that a request takes the
// same path (and is refused for the same reason) in Python, R and the
// command line.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/context.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

constexpr int32_t known_options = TVM_PLAN_PIECES_ALLOWED | TVM_PLAN_EVERY_VECTOR |
                                  TVM_PLAN_DENSE_DRIVER | TVM_PLAN_CORRELATIONS |
                                  TVM_PLAN_HOST_MATRIX_COPY;

void check_request(int32_t model, int64_t n, int64_t n_modes, int32_t options) {
  if (model != TVM_ENM_ANM && model != TVM_ENM_GNM)
    throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM or TVM_ENM_GNM is expected, got %d", model);
  // Every phase's bytes stay within int64 up to here.
  if (n < 1 || n > (int64_t{1} << 26))
    throw Error(TVM_BAD_ARGUMENT, "n: 1 to 2^26 nodes are expected, got %lld",
                static_cast<long long>(n));
  if (n_modes < 0) throw Error(TVM_BAD_ARGUMENT, "n_modes: at least 0 is expected");
  if ((options & ~known_options) != 0)
    throw Error(TVM_BAD_ARGUMENT, "options: TVM_PLAN_ flags are expected, got %d", options);
}

// The phases' arrays alive at once (see the header); within 2x of the
// measured peak from 10 to 2,000 nodes (bench/memory_estimates.md).
int64_t dense_memory(int32_t model, int64_t n, int64_t n_modes, int32_t options) {
  const bool anm = model == TVM_ENM_ANM;
  const int64_t m = anm ? 3 * n : n;
  const int64_t nn = n * n, mm = m * m;
  const int64_t rigid = anm ? 6 : 1;
  const int64_t k = n_modes == 0 ? m : std::min(m, n_modes + rigid);
  const int64_t building = 36 * nn + 16 * nn + (anm ? 8 * mm : 8 * mm + 16 * nn);
  int64_t decomposing = 4 * nn + 8 * mm + 8 * m * k + 8 * 26 * m;
  if (options & TVM_PLAN_HOST_MATRIX_COPY) decomposing += 8 * mm;
  int64_t correlating = 0;
  if (options & TVM_PLAN_CORRELATIONS)
    correlating = 8 * m * k + 8 * mm + (k < m ? 8 * mm : 0) + 16 * nn;
  // The pages BLAS touches of its packing buffers (two blocks of the
  // matrix, up to the 2 MiB its blocking uses) and the host's small arrays:
  // what dominates below a hundred nodes.
  const int64_t small = std::min<int64_t>(16 * mm, int64_t{2} << 20) + (int64_t{64} << 10);
  return std::max({building, decomposing, correlating}) + small;
}

int32_t sparse_refusal(double cutoff, int32_t options) {
  if (std::isinf(cutoff)) return TVM_SPARSE_NEEDS_CUTOFF;
  if (options & TVM_PLAN_PIECES_ALLOWED) return TVM_SPARSE_NO_PIECES;
  if (options & TVM_PLAN_EVERY_VECTOR) return TVM_SPARSE_NO_EVERY_VECTOR;
  if (options & TVM_PLAN_DENSE_DRIVER) return TVM_SPARSE_NO_DENSE_DRIVER;
  return TVM_SPARSE_FITS_REQUEST;
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

extern "C" int tvm_enm_dense_memory(int32_t model, int64_t n, int64_t n_modes, int32_t options,
                                    int64_t *bytes, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    enm::check_request(model, n, n_modes, options);
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes: a result is expected");
    *bytes = enm::dense_memory(model, n, n_modes, options);
    run.estimate(*bytes);
  });
}

extern "C" int tvm_enm_choose_solver(tvm_enm_plan *plan, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (plan == nullptr) throw Error(TVM_BAD_ARGUMENT, "plan: a request is expected");
    enm::check_request(plan->model, plan->nodes, plan->n_modes, plan->options);
    if (!(plan->cutoff > 0))
      throw Error(TVM_BAD_ARGUMENT, "cutoff: a positive distance is expected, got %g",
                  plan->cutoff);
    if (plan->sparse_from < 0)
      throw Error(TVM_BAD_ARGUMENT, "sparse_from: at least 0 nodes are expected");
    if (plan->solver < TVM_SOLVER_AUTO || plan->solver > TVM_SOLVER_SPARSE)
      throw Error(TVM_BAD_ARGUMENT, "solver: a TVM_SOLVER_ value is expected, got %d",
                  plan->solver);
    // The sparse path keeps no eigenvectors without a count of them.
    const int32_t options =
        plan->n_modes > 0 ? plan->options & ~TVM_PLAN_EVERY_VECTOR : plan->options;
    plan->dense_bytes = enm::dense_memory(plan->model, plan->nodes, plan->n_modes, plan->options);
    run.estimate(plan->dense_bytes);
    plan->dense_fits = run.budget() == 0 || plan->dense_bytes <= run.budget();
    plan->sparse_refusal = enm::sparse_refusal(plan->cutoff, options);
    if (plan->solver != TVM_SOLVER_AUTO) {
      plan->chosen = plan->solver;
    } else {
      const int64_t from = plan->sparse_from == 0 ? TVM_SPARSE_FROM : plan->sparse_from;
      const bool dense = plan->sparse_refusal != TVM_SPARSE_FITS_REQUEST ||
                         (plan->nodes < from && plan->dense_fits);
      plan->chosen = dense ? TVM_SOLVER_DENSE : TVM_SOLVER_SPARSE;
    }
  });
}

extern "C" int tvm_enm_sparse_host_memory(int32_t model, int64_t n, int64_t npairs,
                                          int64_t n_modes, int64_t correlation_nodes,
                                          int32_t contact_correlations, int64_t *bytes,
                                          tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    enm::check_request(model, n, n_modes, 0);
    if (npairs < 0 || correlation_nodes < 0 || correlation_nodes > n || bytes == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "npairs, correlation_nodes: counts within the network "
                                    "are expected");
    const int64_t d = model == TVM_ENM_ANM ? 3 : 1, order = d * n;
    // The pairs and their springs, the fluctuations and the host's small
    // per-node arrays.
    int64_t extra = 40 * npairs + 8 * 4 * n;
    if (n_modes > 0) extra += 8 * order * n_modes * 2;  // the modes and a copy
    if (correlation_nodes > 0) {
      const int64_t m = d * correlation_nodes;
      extra += 8 * m * order + 8 * m * m + 16 * correlation_nodes * correlation_nodes;
    }
    if (contact_correlations) {
      extra += 8 * (d * d + 1) * npairs;
      if (n_modes > 0) extra += 16 * order * order;  // the modes' whole pseudo-inverse
    }
    *bytes = extra;
    run.estimate(extra);
  });
}
