// The pseudo-likelihood Potts model of an alignment: where each parameter
// lives, the memory a fit needs, and the objective with its gradient. The
// contract (objective, order of every sum) is stated in
// include/tolvanex_models.h.
//
// Parallel layout. The objective is a sum over columns i of the conditional
// -log P(x_i | x_\i), so each column is one work item: it reads the fields
// h_i and the couplings J_ij of its own row, and its gradient touches h_i
// and the pair blocks (i, j). A pair block receives exactly two
// contributions, from conditional i and from conditional j, added under the
// pair's own lock: the first stored, the second added to it, and addition of
// two doubles is commutative, so which conditional comes first never changes
// a bit. Every other sum (the objective over columns, sum J^2) runs in a
// fixed order or over fixed chunks whose partial sums are added in chunk
// order. Nothing depends on the thread count and no thread keeps a copy of
// the gradient: the per-thread memory is one row of blocks, 2 L q qp
// doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/cpu.hpp"
#include "optimise/passes.hpp"
#include "optimise/vector.hpp"
#include "common/threads.hpp"

namespace tolvanex::models::plm {

// Where each parameter lives. h_i(a) at a + i q; the block of pair i < j
// (pairs in row order: (0,1), (0,2), ..., (1,2), ...) at fields + p q^2,
// J_ij(a, b) at a + b q inside it (a the state of i, b the state of j).
struct Layout {
  int64_t nrow = 0, ncol = 0;
  int q = 0, qp = 0;
  int64_t pairs = 0, fields = 0, params = 0;

  Layout(int64_t nrow_, int64_t ncol_, int q_) : nrow(nrow_), ncol(ncol_), q(q_) {
    qp = (q + 3) / 4 * 4;
    pairs = ncol * (ncol - 1) / 2;
    fields = ncol * q;
    params = fields + pairs * q * q;
  }
  int64_t pair(int64_t i, int64_t j) const { return i * ncol - i * (i + 1) / 2 + (j - i - 1); }
  int64_t block(int64_t i, int64_t j) const { return fields + pair(i, j) * q * q; }
  int64_t row_doubles() const { return ncol * q * qp; }
};

// Bytes an objective's buffers take on `threads` threads (the rows of
// blocks and tiles per thread, the codes and their row index, the pair
// locks and the small arrays), and a whole fit's: those and (3 + 2 history)
// parameter vectors.
double model_bytes(const Layout &m, int threads);
double fit_bytes(const Layout &m, int threads, int history);

// Everything one evaluation reads and the scratch it reuses. run (if not
// NULL) accounts the buffers while the object lives.
class Model {
 public:
  Model(const Layout &m, const int32_t *codes, const double *weights, double lambda_h,
        double lambda_j, ThreadPool &pool, optimise::Passes &passes, Isa isa, Run *run);
  ~Model();
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;

  // Weighted state counts of column i, in row order.
  void counts(int64_t i, double *c) const;

  // The objective at x, and its gradient into g (every entry assigned).
  double evaluate(const double *x, double *g);

 private:
  void column(int64_t i, int slot, const double *x, double *g);
  template <int Q, int QP>
  void column_fixed(int64_t i, int slot, const double *x, double *g);
  void lock(int64_t p);
  void unlock(int64_t p);

  const Layout &m_;
  double lambda_h_, lambda_j_;
  ThreadPool &pool_;
  optimise::Passes &passes_;
  Isa isa_;
  Run *run_;
  int64_t held_ = 0;               // bytes of the std::vectors below, held by run_
  std::vector<int64_t> rows_in_;   // the sequences of non-zero weight
  int64_t active_ = 0;
  std::vector<double> weights_;    // their weights
  std::vector<int32_t> codes_;     // their codes, column-major
  std::vector<int32_t> idx_;
  std::vector<double> column_f_;
  std::unique_ptr<std::atomic<unsigned char>[]> locks_;
  std::vector<unsigned char> visits_;  // per pair: 1 after the first of its two contributions
  std::vector<optimise::Vector> rows_, grads_, tiles_;
};

// The starting point into x: couplings 0, fields the log of each column's
// state frequencies with one pseudo-sequence spread evenly over the states,
// f_i(a) = (c_i(a) + 1/q) / (Meff + 1), shifted to mean 0 over the states
// (the fields of the independent-column model, which the fit then corrects).
void start(const Model &model, const Layout &m, optimise::Passes &passes, double *x);

}  // namespace tolvanex::models::plm
