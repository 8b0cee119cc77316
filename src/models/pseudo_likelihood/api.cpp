// The C entries of the pseudo-likelihood model: argument checks, the
// budget, then the model (model.hpp) minimised by L-BFGS (optimise/) and
// scored (scores.hpp).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/context.hpp"
#include "common/cpu.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "direct_coupling/run_progress.hpp"
#include "optimise/lbfgs.hpp"
#include "optimise/passes.hpp"
#include "optimise/vector.hpp"
#include "pseudo_likelihood/arguments.hpp"
#include "pseudo_likelihood/kernel.hpp"
#include "pseudo_likelihood/model.hpp"
#include "pseudo_likelihood/scores.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::plm {
namespace {

// The runner of the fixed-chunk passes: the fit's own pool.
optimise::Runner runner_of(ThreadPool &pool) {
  // The lambda keeps a reference to the pool, so the pool has to outlive every Passes built on
  // this runner; both entries below declare the pool first, and it is therefore destroyed last.
  return [&pool](int64_t count, const optimise::Work &work) { pool.run(count, work); };
}

}  // namespace
}  // namespace tolvanex::models::plm

using namespace tolvanex::models;
using namespace tolvanex::models::plm;

// Returns the same fit_bytes estimate that tvm_plm_fit holds against the budget. It depends on the
// context's thread count, so the two agree only for equal shape, history and threads.
extern "C" int tvm_plm_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t history,
                              int64_t *bytes, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (nrow < 1 || ncol < 1)
      throw Error(TVM_BAD_ARGUMENT, "nrow and ncol must be >= 1, not %lld and %lld",
                  static_cast<long long>(nrow), static_cast<long long>(ncol));
    if (q < 2 || q > kMaxStates) throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
    check_history(history);
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
    *bytes = whole_bytes(fit_bytes(Layout(nrow, ncol, q), run.threads(), history));
  });
}

// Evaluates once, at the caller's x, the function that tvm_plm_fit minimises: the Model is built
// from the same arguments in the same way. x is laid out as in the fit, fields first and couplings
// after them.
extern "C" int tvm_plm_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                 const double *weights, double lambda_h, double lambda_j,
                                 const double *x, double *objective, double *gradient,
                                 tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    check_model_arguments(codes, nrow, ncol, q, lambda_h, lambda_j);
    if (x == nullptr || objective == nullptr || gradient == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "x, objective and gradient must not be NULL");
    check_weight_values(weights, nrow);
    // w.weights points either at the caller's array or into w.ones, so w has to stay alive as long
    // as the model that reads it.
    const Weights w = weights_or_ones(weights, nrow);
    const Layout m(nrow, ncol, q);
    char what[128];
    std::snprintf(what, sizeof what, "the pseudo-likelihood objective of %lld columns, q = %d,",
                  static_cast<long long>(ncol), q);
    run.refuse_if_over_budget(whole_bytes(model_bytes(m, run.threads())), what);
    // Zero bytes when the caller passed weights, because w.ones is then empty.
    const Held ones(&run, static_cast<int64_t>(w.ones.size()) * 8);
    ThreadPool pool(run.threads());
    // Sized by the full parameter count, the longest vector a pass covers. With 100000 parameters
    // that is 4 chunks of 32768 elements, the last one partial, and 4 * 4 partial sums, 128 bytes.
    optimise::Passes passes(m.params, runner_of(pool));
    const Held partial(&run, optimise::Passes::bytes(m.params));
    Model model(m, codes, w.weights, lambda_h, lambda_j, pool, passes, run.isa(), &run);
    *objective = model.evaluate(x, gradient);
  });
}

// Checks and the budget come before the pool and the work vectors, and no output is written until
// the minimiser has returned. An exception thrown by the progress call therefore leaves the
// caller's arrays as they were.
extern "C" int tvm_plm_fit(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                           const double *weights, double lambda_h, double lambda_j,
                           double tolerance, int32_t max_iterations, int32_t history, int32_t gap,
                           double *scores, double *fields, double *couplings, double *objective,
                           double *gradient_norm, int32_t *iterations, int32_t *converged,
                           tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    check_model_arguments(codes, nrow, ncol, q, lambda_h, lambda_j);
    check_fit_options(tolerance, max_iterations, history);
    if (gap < -1 || gap >= q)
      throw Error(TVM_BAD_ARGUMENT, "gap must be -1 or a state in [0, %d), not %d", q, gap);
    if (scores == nullptr) throw Error(TVM_BAD_ARGUMENT, "scores is NULL");
    check_weight_values(weights, nrow);
    const Weights w = weights_or_ones(weights, nrow);
    const Layout m(nrow, ncol, q);
    char what[128];
    std::snprintf(what, sizeof what, "the pseudo-likelihood fit of %lld columns, q = %d,",
                  static_cast<long long>(ncol), q);
    run.refuse_if_over_budget(whole_bytes(fit_bytes(m, run.threads(), history)), what);
    const Held ones(&run, static_cast<int64_t>(w.ones.size()) * 8);

    ThreadPool pool(run.threads());
    optimise::Passes passes(m.params, runner_of(pool));
    const Held partial(&run, optimise::Passes::bytes(m.params));
    Model model(m, codes, w.weights, lambda_h, lambda_j, pool, passes, run.isa(), &run);
    optimise::Vector x(m.params, &run, "one vector of the fit");
    // The minimiser reads x as its starting point, and its stopping rule is relative to the
    // gradient there: with tolerance 1e-3 and a starting norm of 250 it stops at 0.25. Changing
    // the start thus changes what a given tolerance means.
    start(model, m, passes, x.get());
    char stage[160];
    const optimise::LbfgsOutcome out = optimise::minimise_lbfgs(
        m.params, [&](const double *at, double *g) { return model.evaluate(at, g); }, passes,
        optimise::LbfgsOptions{tolerance, max_iterations, history},
        [&](int32_t k, double f, double gnorm) {
          std::snprintf(stage, sizeof stage, "iteration %d: objective %.10g, gradient norm %.3g",
                        k, f, gnorm);
          // Reached once per accepted step. A search that finds no acceptable step ends the fit
          // without a report, yet counts as an iteration, so the returned count can be one more
          // than the last k seen here.
          run.progress(stage, k, max_iterations);
        },
        x.get(), &run);
    // Scores are formed from the final x whether or not the tolerance was met; with max_iterations
    // = 0 that is normally the start itself. The converged flag is what tells the caller the
    // difference.
    coupling_scores(m, x.get(), gap, pool, scores);
    if (fields != nullptr) std::memcpy(fields, x.get(), static_cast<size_t>(m.fields) * 8);
    if (couplings != nullptr)
      std::memcpy(couplings, x.get() + m.fields, static_cast<size_t>(m.params - m.fields) * 8);
    if (objective != nullptr) *objective = out.objective;
    if (gradient_norm != nullptr) *gradient_norm = out.gradient_norm;
    if (iterations != nullptr) *iterations = out.iterations;
    if (converged != nullptr) *converged = out.converged ? 1 : 0;
  });
}
