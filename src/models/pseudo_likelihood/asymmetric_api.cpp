// The C entries of the asymmetric pseudo-likelihood: argument checks, the
// budget, then the columns' fits (asymmetric.hpp) on the context's threads
// in fixed blocks of columns, progress after each block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/cpu.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"
#include "direct_coupling/checks.hpp"
#include "direct_coupling/run_progress.hpp"
#include "pseudo_likelihood/arguments.hpp"
#include "pseudo_likelihood/asymmetric.hpp"
#include "pseudo_likelihood/kernel.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::plm {
namespace {

// Columns per block between two progress reports (and cancellation
// points); the bits never depend on it.
constexpr int64_t kColumnBlock = 16;

// Runs ahead of the budget check and of Sequences, so codes and weights have been checked before a
// constructor indexes with them.
void check_model(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q, const double *weights,
                 double lambda_h, double lambda_j) {
  check_model_arguments(codes, nrow, ncol, q, lambda_h, lambda_j, 2);
  check_weight_values(weights, nrow);
}

// One ColumnFit per thread, its bytes held on the calling thread.
struct Workers {
  // fits[t] and rows[t] belong to pool slot t, so two threads never share a workspace. There must
  // be as many as the pool has slots. Each ColumnFit keeps a reference to the Sequences, which
  // therefore has to outlive this struct.
  std::vector<std::unique_ptr<ColumnFit>> fits;
  // One block row per slot, ncol q^2 doubles, that carries a column's couplings from export_blocks
  // to PendingBlocks::deliver. With 100 columns and q = 21 that is 44,100 doubles.
  std::vector<std::vector<double>> rows;
  std::unique_ptr<Held> held;
  Workers(const Sequences &s, double lh, double lj, int threads, int history, Run &run) {
    const Isa isa = run.isa();
    for (int t = 0; t < threads; ++t) {
      fits.push_back(std::make_unique<ColumnFit>(s, lh, lj, isa));
      rows.emplace_back(static_cast<size_t>(s.ncol * s.q * s.q));
    }
    // Accounted once for all the threads, with the same per-column figure that the budget estimate
    // uses.
    held = std::make_unique<Held>(&run, whole_bytes(threads * column_fit_bytes(s.ncol, s.q, history)));
  }
};

// Fits columns [first, first + count) in blocks, calling done(r, fit, slot,
// outcome) for each from its thread and reporting after each block.
template <class Done>
void fit_range(Run &run, ThreadPool &pool, Workers &workers, int64_t first, int64_t count,
               const optimise::LbfgsOptions &options, Done &&done) {
  char stage[96];
  // With count = 40 the blocks are [0, 16), [16, 32) and [32, 40), and the reports say 16, 32 and
  // 40.
  for (int64_t b0 = 0; b0 < count; b0 += kColumnBlock) {
    const int64_t b1 = std::min(count, b0 + kColumnBlock);
    pool.run(b1 - b0, [&](int64_t k, int slot) {
      // k counts within the block and r is the column of the alignment: first = 5, b0 = 16 and k =
      // 3 give r = 24.
      const int64_t r = first + b0 + k;
      // The slot, not k, picks the workspace: a block can have more columns than there are
      // threads, and one slot then fits several in turn.
      ColumnFit &fit = *workers.fits[static_cast<size_t>(slot)];
      const ColumnOutcome out = fit.fit(r, options);
      // Called on the worker's thread while other columns are still being fitted, so done may
      // write only to places owned by r or by slot, or must lock. It has to take what it needs
      // from fit now, since the slot's next column overwrites x().
      done(r, fit, slot, out);
    });
    std::snprintf(stage, sizeof stage, "columns: %lld of %lld fitted", static_cast<long long>(b1),
                  static_cast<long long>(count));
    run.progress(stage, static_cast<double>(b1), static_cast<double>(count));
  }
}

}  // namespace
}  // namespace tolvanex::models::plm

using namespace tolvanex::models;
using namespace tolvanex::models::plm;

// Estimates a whole fit, pending blocks included, from the sizes alone. It counts all the
// context's threads, whereas tvm_plm_fit_asymmetric uses no more than ncol: with 16 threads and 4
// columns this figure is for 16 workspaces and the fit's own check is for 4.
extern "C" int tvm_plm_asymmetric_memory(int64_t nrow, int64_t ncol, int32_t q, int32_t history,
                                         int64_t *bytes, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (nrow < 1 || ncol < 2)
      throw Error(TVM_BAD_ARGUMENT, "nrow must be >= 1 and ncol >= 2, not %lld and %lld",
                  static_cast<long long>(nrow), static_cast<long long>(ncol));
    if (q < 2 || q > kMaxStates) throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
    // Only history comes from the caller; the tolerance of 1.0 and the 0 iterations just fill the
    // other two arguments.
    check_fit_options(1.0, 0, history);
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes is NULL");
    *bytes = whole_bytes(asymmetric_bytes(nrow, ncol, q, history, run.threads(), true));
  });
}

// Evaluates one column's objective and gradient at the caller's point without fitting: import to
// the sweep layout, one evaluate, then export back.
extern "C" int tvm_plm_column_objective(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                        const double *weights, double lambda_h, double lambda_j,
                                        int64_t column, const double *fields, const double *couplings,
                                        double *objective, double *gradient_fields,
                                        double *gradient_couplings, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    check_model(codes, nrow, ncol, q, weights, lambda_h, lambda_j);
    if (column < 0 || column >= ncol)
      throw Error(TVM_BAD_ARGUMENT, "column must be in [0, %lld), not %lld", static_cast<long long>(ncol),
                  static_cast<long long>(column));
    if (fields == nullptr || couplings == nullptr || objective == nullptr || gradient_fields == nullptr ||
        gradient_couplings == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "fields, couplings, objective and the gradients must not be NULL");
    // One workspace and no pending blocks, because a single column is evaluated here and no pair
    // is scored.
    run.refuse_if_over_budget(whole_bytes(asymmetric_bytes(nrow, ncol, q, 3, 1, false)),
                              "the asymmetric pseudo-likelihood objective");
    // w points into held, so held must stay in scope for as long as w is read.
    const Weights held = weights_or_ones(weights, nrow);
    const double *w = held.weights;
    const Sequences s(codes, nrow, ncol, q, w);
    ColumnFit fit(s, lambda_h, lambda_j, run.isa());
    fit.import(column, fields, couplings);
    // In the sweep layout with its padding, hence params() doubles and not q + ncol q^2. It is
    // separate from x(), which evaluate reads while it writes the gradient.
    optimise::Vector g(fit.params(), &run, "one column's gradient");
    *objective = fit.evaluate(column, fit.x(), g.get());
    // Back to the callers' layout through the same export as the fit's.
    std::memcpy(fit.x(), g.get(), static_cast<size_t>(fit.params()) * 8);
    // From the copy above on, x() holds the gradient and no longer the point, so any further
    // evaluation would need a new import.
    fit.export_fields(gradient_fields);
    fit.export_blocks(gradient_couplings);
  });
}

// Fits a range of columns only, so that a large model can be split over several calls. The
// couplings of two such ranges are what tvm_plm_asymmetric_scores takes to score the pairs between
// them.
extern "C" int tvm_plm_fit_columns(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                   const double *weights, double lambda_h, double lambda_j,
                                   double tolerance, int32_t max_iterations, int32_t history,
                                   int64_t first, int64_t count, double *fields, double *couplings,
                                   double *objective, double *gradient_norm, int32_t *iterations,
                                   int32_t *converged, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    check_model(codes, nrow, ncol, q, weights, lambda_h, lambda_j);
    check_fit_options(tolerance, max_iterations, history);
    // The range is half-open while the message names its last column: with 10 columns, first = 8
    // and count = 2 pass, and count = 3 is refused as columns 8 to 10.
    if (first < 0 || count < 1 || first + count > ncol)
      throw Error(TVM_BAD_ARGUMENT, "columns %lld to %lld are not within the %lld columns",
                  static_cast<long long>(first), static_cast<long long>(first + count - 1),
                  static_cast<long long>(ncol));
    if (couplings == nullptr) throw Error(TVM_BAD_ARGUMENT, "couplings is NULL");
    char what[128];
    std::snprintf(what, sizeof what, "the asymmetric pseudo-likelihood fit of %lld columns, q = %d,",
                  static_cast<long long>(ncol), q);
    // A thread beyond the number of columns would get a workspace and no work: 32 threads and 5
    // columns give 5.
    const int threads = static_cast<int>(std::min<int64_t>(run.threads(), count));
    // Checked before the first large allocation. No pending blocks are counted, since the
    // couplings go straight to the caller.
    run.refuse_if_over_budget(whole_bytes(asymmetric_bytes(nrow, ncol, q, history, threads, false)), what);
    const Weights held = weights_or_ones(weights, nrow);
    const double *w = held.weights;
    const Sequences s(codes, nrow, ncol, q, w);
    // Taken after construction because the size depends on how many sequences have non-zero
    // weight: 1000 of them over 100 columns hold 816,000 bytes.
    const Held seq(&run, s.bytes());
    ThreadPool pool(threads);
    // Sized by pool.size(), the range that the slot numbers index.
    Workers workers(s, lambda_h, lambda_j, pool.size(), history, run);
    std::vector<ColumnOutcome> outs(static_cast<size_t>(count));
    const int64_t q2 = static_cast<int64_t>(q) * q;
    // Written straight into the caller's arrays: each column its own rows,
    // and nothing is trusted unless the call returns TVM_OK.
    fit_range(run, pool, workers, first, count, optimise::LbfgsOptions{tolerance, max_iterations, history},
              [&](int64_t r, ColumnFit &fit, int, const ColumnOutcome &out) {
                // The output arrays start at the range's first column: with first = 20, column 22
                // has k = 2 and its couplings begin at 2 ncol q^2.
                const int64_t k = r - first;
                outs[static_cast<size_t>(k)] = out;
                fit.export_blocks(couplings + k * ncol * q2);
                if (fields != nullptr) fit.export_fields(fields + k * q);
              });
    // The scalars are copied out only after every column is done, and a NULL array is skipped.
    // Here converged is a 0 or 1 per column, unlike the count that tvm_plm_fit_asymmetric gives.
    for (int64_t k = 0; k < count; ++k) {
      const ColumnOutcome &o = outs[static_cast<size_t>(k)];
      if (objective != nullptr) objective[k] = o.objective;
      if (gradient_norm != nullptr) gradient_norm[k] = o.gradient_norm;
      if (iterations != nullptr) iterations[k] = o.iterations;
      if (converged != nullptr) converged[k] = o.converged ? 1 : 0;
    }
  });
}

// Scores the pairs with one column in each range from couplings fitted earlier. Only those cells
// and their mirror images are written, so repeated calls over pairs of ranges can fill one ncol x
// ncol matrix.
extern "C" int tvm_plm_asymmetric_scores(int64_t ncol, int32_t q, int32_t gap, int64_t first_a,
                                         int64_t count_a, const double *couplings_a, int64_t first_b,
                                         int64_t count_b, const double *couplings_b, double *scores,
                                         tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (ncol < 2) throw Error(TVM_BAD_ARGUMENT, "ncol must be >= 2, not %lld", static_cast<long long>(ncol));
    if (q < 2 || q > kMaxStates) throw Error(TVM_BAD_ARGUMENT, "q must be in [2, %d], not %d", kMaxStates, q);
    if (gap < -1 || gap >= q)
      throw Error(TVM_BAD_ARGUMENT, "gap must be -1 or a state in [0, %d), not %d", q, gap);
    if (first_a < 0 || count_a < 1 || first_a + count_a > ncol || first_b < 0 || count_b < 1 ||
        first_b + count_b > ncol)
      throw Error(TVM_BAD_ARGUMENT, "both column ranges must lie within the %lld columns",
                  static_cast<long long>(ncol));
    if (couplings_a == nullptr || couplings_b == nullptr || scores == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "couplings_a, couplings_b and scores must not be NULL");
    run.estimate(0);
    const int64_t q2 = static_cast<int64_t>(q) * q;
    ThreadPool pool(run.threads());
    pool.run(count_a, [&](int64_t k, int) {
      const int64_t i = first_a + k;
      // Rows are counted from the start of the range, but the blocks inside a row by absolute
      // column: column i's block toward j is at row_i + j q2.
      const double *row_i = couplings_a + k * ncol * q2;
      for (int64_t m = 0; m < count_b; ++m) {
        const int64_t j = first_b + m;
        // A column has no coupling to itself, so the diagonal keeps what the caller had there.
        if (j == i) continue;
        const double *row_j = couplings_b + m * ncol * q2;
        // The lower column's block first, as the whole fit scores it.
        const double score = i < j ? pair_score(row_i + j * q2, row_j + i * q2, q, gap)
                                   : pair_score(row_j + i * q2, row_i + j * q2, q, gap);
        // With ncol = 10 the pair (2, 5) lands at 52, and the second pass copies it to 25.
        scores[i + j * ncol] = score;
      }
    });
    pool.run(count_b, [&](int64_t m, int) {
      const int64_t j = first_b + m;
      for (int64_t k = 0; k < count_a; ++k) {
        const int64_t i = first_a + k;
        if (i != j) scores[j + i * ncol] = scores[i + j * ncol];
      }
    });
  });
}

// Fits every column and returns scores and fields but no couplings. Each column's blocks go to
// PendingBlocks as soon as it is fitted, which scores a pair once both directions are in, so the
// full set of couplings need not be held at once.
extern "C" int tvm_plm_fit_asymmetric(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t q,
                                      const double *weights, double lambda_h, double lambda_j,
                                      double tolerance, int32_t max_iterations, int32_t history,
                                      int32_t gap, double *scores, double *fields, double *objective,
                                      double *gradient_norm, int32_t *iterations, int32_t *converged,
                                      tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    check_model(codes, nrow, ncol, q, weights, lambda_h, lambda_j);
    check_fit_options(tolerance, max_iterations, history);
    if (gap < -1 || gap >= q)
      throw Error(TVM_BAD_ARGUMENT, "gap must be -1 or a state in [0, %d), not %d", q, gap);
    if (scores == nullptr) throw Error(TVM_BAD_ARGUMENT, "scores is NULL");
    char what[128];
    std::snprintf(what, sizeof what, "the asymmetric pseudo-likelihood fit of %lld columns, q = %d,",
                  static_cast<long long>(ncol), q);
    const int threads = static_cast<int>(std::min<int64_t>(run.threads(), ncol));
    run.refuse_if_over_budget(whole_bytes(asymmetric_bytes(nrow, ncol, q, history, threads, true)), what);
    const Weights held = weights_or_ones(weights, nrow);
    const double *w = held.weights;
    const Sequences s(codes, nrow, ncol, q, w);
    const Held seq(&run, s.bytes());
    ThreadPool pool(threads);
    Workers workers(s, lambda_h, lambda_j, pool.size(), history, run);
    // Scores go to a copy so that nothing is written unless the fit completes.
    std::vector<double> out_scores(static_cast<size_t>(ncol * ncol));
    std::vector<double> out_fields(static_cast<size_t>(ncol * q));
    std::vector<ColumnOutcome> outs(static_cast<size_t>(ncol));
    // The two copies above: 100 columns and q = 21 make 96,800 bytes.
    const Held copies(&run, 8 * ncol * (ncol + q));
    // Keeps a pointer into out_scores, which must not be resized while pending lives.
    PendingBlocks pending(ncol, q, gap, out_scores.data(), &run);
    fit_range(run, pool, workers, 0, ncol, optimise::LbfgsOptions{tolerance, max_iterations, history},
              [&](int64_t r, ColumnFit &fit, int slot, const ColumnOutcome &out) {
                outs[static_cast<size_t>(r)] = out;
                fit.export_fields(out_fields.data() + r * q);
                double *row = workers.rows[static_cast<size_t>(slot)].data();
                fit.export_blocks(row);
                // Columns arrive in whatever order the threads finish, and the scores are the same
                // for each order. The row is reused by this slot's next column.
                pending.deliver(r, row);
              });
    // Summed here in column order, not in the workers, so the totals do not depend on the thread
    // count. The norm is that of all the columns' gradients joined: norms of 3 and 4 give 5.
    double f = 0.0, g2 = 0.0;
    int32_t most = 0, met = 0;
    for (const ColumnOutcome &o : outs) {
      f += o.objective;
      g2 += o.gradient_norm * o.gradient_norm;
      most = std::max(most, o.iterations);
      met += o.converged ? 1 : 0;
    }
    // Reached only when all columns were fitted and scored; an earlier throw leaves the caller's
    // arrays untouched.
    std::memcpy(scores, out_scores.data(), out_scores.size() * 8);
    if (fields != nullptr) std::memcpy(fields, out_fields.data(), out_fields.size() * 8);
    if (objective != nullptr) *objective = f;
    if (gradient_norm != nullptr) *gradient_norm = std::sqrt(g2);
    if (iterations != nullptr) *iterations = most;
    // The number of columns that converged, so the whole fit has converged when it equals ncol.
    if (converged != nullptr) *converged = met;
  });
}
