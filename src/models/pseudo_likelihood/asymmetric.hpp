// The asymmetric pseudo-likelihood: each column r's conditional model
// (fields h_r, couplings J_rj to every other column) fitted on its own, so
// that one fit holds O(L q^2) parameters and the columns are independent
// work. The contract (objective, layouts, order of every sum) is stated in
// include/tolvanex_models.h ("Asymmetric pseudo-likelihood").
//
// A column's parameter vector is laid out as the sweep (kernel.hpp) reads
// it: h_r(a) in qp slots (padding zero), then ncol blocks of q rows of qp
// doubles, row b of block j holding J_rj(., b). Block r and the padding
// lanes start at zero and their gradient is zero, so L-BFGS (whose steps are
// combinations of gradients) never moves them and the sweep may read them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/context.hpp"
#include "common/cpu.hpp"
#include "optimise/lbfgs.hpp"
#include "optimise/passes.hpp"
#include "optimise/vector.hpp"
#include "pseudo_likelihood/model.hpp"

namespace tolvanex::models::plm {

// The sequences of non-zero weight, shared read-only by every column's fit.
struct Sequences {
  int64_t nrow = 0, ncol = 0;
  int q = 0, qp = 0;
  int64_t active = 0;
  std::vector<double> weights;   // theirs, in row order
  std::vector<int32_t> codes;    // column-major active x ncol
  std::vector<int32_t> idx;      // row-major, (j q + x_j) qp

  Sequences(const int32_t *codes_in, int64_t nrow_, int64_t ncol_, int q_, const double *w);
  int64_t bytes() const { return 16 * active + 8 * active * ncol; }
  // Weighted state counts of column r, in row order.
  void counts(int64_t r, double *c) const;
};

// Doubles of one column's parameter vector in the sweep's layout.
inline int64_t column_params(int64_t ncol, int q) {
  const int64_t qp = (q + 3) / 4 * 4;
  return qp + ncol * q * qp;
}

// Bytes one thread's column fit allocates (its vectors, L-BFGS's, the
// tiles, the partial sums and one block row in the callers' layout), and a
// whole fit's: the sequences, every thread's, and (when pending) the most
// blocks waiting for their partner direction, floor(L/2) ceil(L/2) of q^2,
// with the copies of the scores and fields it writes out at the end.
double column_fit_bytes(int64_t ncol, int q, int history);
double asymmetric_bytes(int64_t nrow, int64_t ncol, int q, int history, int threads, bool pending);

// What one column's fit gives.
struct ColumnOutcome {
  double objective = 0.0, gradient_norm = 0.0;
  int32_t iterations = 0;
  bool converged = false;
};

// One thread's workspace: evaluates and fits any column.
class ColumnFit {
 public:
  ColumnFit(const Sequences &s, double lambda_h, double lambda_j, Isa isa);
  int64_t params() const { return n_; }
  // The objective of column r at x (sweep layout), gradient into g.
  double evaluate(int64_t r, const double *x, double *g);
  // Fits column r from the independent-column start; x() then holds it.
  ColumnOutcome fit(int64_t r, const optimise::LbfgsOptions &options);
  double *x() const { return x_.get(); }
  // Column r's fitted h (q doubles) and blocks (ncol q^2, J_rj(a, b) at
  // j q^2 + a + b q, block r zero) in the callers' layout.
  void export_fields(double *h) const;
  void export_blocks(double *blocks) const;
  // The reverse: the callers' layout into x (block r and padding zero).
  void import(int64_t r, const double *h, const double *blocks);

 private:
  const Sequences &s_;
  double lambda_h_, lambda_j_;
  Isa isa_;
  int64_t n_;
  optimise::Passes passes_;
  optimise::Vector x_, tiles_;
};

// The score of pair (i, j), i != j, from row i's block toward j (a state
// of i, b of j, at a + b q) and row j's block toward i: the average
// (A + B^T) / 2, then the zero-sum gauge and the Frobenius norm without the
// gap, every sum in the order of the symmetric fit's scores.
double pair_score(const double *a_ij, const double *b_ji, int q, int gap);

// The blocks of a whole fit waiting for their partner direction: the
// first direction of a pair to arrive is kept, the second scores the pair
// and frees it. The score does not depend on which arrives first.
class PendingBlocks {
 public:
  PendingBlocks(int64_t ncol, int q, int gap, double *scores, Run *run);
  ~PendingBlocks();
  // Row r's blocks (ncol q^2, callers' layout) after column r's fit.
  void deliver(int64_t r, const double *blocks);

 private:
  int64_t ncol_;
  int q_, gap_;
  double *scores_;
  Run *run_;
  std::mutex mutex_;
  int64_t held_ = 0;
  std::vector<std::unique_ptr<double[]>> slots_;  // per pair i < j
};

}  // namespace tolvanex::models::plm
