// Each column's conditional model fitted on its own (asymmetric.hpp): the
// sweep of the symmetric fit (kernel.hpp) over one column's own vector,
// minimised by the L-BFGS of src/models/optimise on one thread, the columns spread
// over the threads. Nothing a column computes depends on another column's
// fit or on the thread that runs it.
#include "pseudo_likelihood/asymmetric.hpp"

#include <cmath>
#include <cstring>

#include "pseudo_likelihood/kernel.hpp"

namespace tolvanex::models::plm {

// Keeps two layouts of the active sequences. codes is stored column by column, so one column's
// states are contiguous for counts and as the sweep's target; idx is stored sequence by sequence,
// so all columns of one sequence lie together. qp is q rounded up to a multiple of 4, for example
// 21 to 24.
Sequences::Sequences(const int32_t *codes_in, int64_t nrow_, int64_t ncol_, int q_, const double *w)
    : nrow(nrow_), ncol(ncol_), q(q_), qp((q_ + 3) / 4 * 4) {
  // Sequences of weight 0 take no part in any sum: they are left out.
  std::vector<int64_t> rows;
  for (int64_t n = 0; n < nrow; ++n)
    if (w[n] != 0.0) rows.push_back(n);
  active = static_cast<int64_t>(rows.size());
  weights.resize(rows.size());
  codes.resize(static_cast<size_t>(active * ncol));
  idx.resize(static_cast<size_t>(active * ncol));
  for (int64_t k = 0; k < active; ++k) {
    const int64_t n = rows[static_cast<size_t>(k)];
    weights[static_cast<size_t>(k)] = w[n];
    for (int64_t j = 0; j < ncol; ++j) {
      const int32_t c = codes_in[n + j * nrow];
      codes[static_cast<size_t>(k + j * active)] = c;
      // Offset of the row for state c of column j within the couplings. With q = 21 and qp = 24,
      // column 2 in state 3 gives (42 + 3) * 24 = 1080. The bound on ncol * q * qp in
      // check_model_arguments keeps this within 32 bits.
      idx[static_cast<size_t>(k * ncol + j)] = static_cast<int32_t>((j * q + c) * qp);
    }
  }
}

void Sequences::counts(int64_t r, double *c) const {
  for (int a = 0; a < q; ++a) c[a] = 0.0;
  for (int64_t k = 0; k < active; ++k)
    c[codes[static_cast<size_t>(k + r * active)]] += weights[static_cast<size_t>(k)];
}

double column_fit_bytes(int64_t ncol, int q, int history) {
  const double n = static_cast<double>(column_params(ncol, q));
  const int qp = (q + 3) / 4 * 4;
  const double tiles = 2.0 * kSequences * qp * 8.0;
  // The dense q x q blocks of one column, the size export_blocks writes.
  const double row = static_cast<double>(ncol) * q * q * 8.0;
  return n * 8.0 + optimise::lbfgs_bytes(column_params(ncol, q), history) + tiles +
         static_cast<double>(optimise::Passes::bytes(column_params(ncol, q))) + row;
}

double asymmetric_bytes(int64_t nrow, int64_t ncol, int q, int history, int threads, bool pending) {
  // Per sequence 8 bytes of row index and 8 of weight, then 4 bytes each of codes and idx per
  // column, counted as if no weight were zero.
  const double sequences = 16.0 * nrow + 8.0 * static_cast<double>(nrow) * ncol;
  double total = sequences + threads * column_fit_bytes(ncol, q, history);
  if (pending) {
    // After m columns have delivered, m * (ncol - m) blocks wait for their partner, which is
    // largest at half: 2 * 3 = 6 blocks for 5 columns. The pairs term is the slot pointers.
    const double half = static_cast<double>(ncol / 2), rest = static_cast<double>(ncol - ncol / 2);
    const double pairs = static_cast<double>(ncol) * (ncol - 1) / 2.0;
    // And the copies of the scores and fields, written out once it completes.
    total += half * rest * q * q * 8.0 + pairs * 8.0 + 8.0 * ncol * (static_cast<double>(ncol) + q);
  }
  return total;
}

namespace {
// The passes of one column's fit run on the thread that fits it.
optimise::Runner serial() {
  return [](int64_t count, const optimise::Work &work) {
    for (int64_t c = 0; c < count; ++c) work(c, 0);
  };
}
}  // namespace

// One object can fit column after column, since r is passed per call and x_ is reset each time. n_
// has to be declared before passes_ and x_ in the class, because both are sized from it.
ColumnFit::ColumnFit(const Sequences &s, double lambda_h, double lambda_j, Isa isa)
    : s_(s), lambda_h_(lambda_h), lambda_j_(lambda_j), isa_(isa), n_(column_params(s.ncol, s.q)),
      passes_(n_, serial()), x_(n_, nullptr, "one column's parameters"),
      tiles_(2 * kSequences * s.qp, nullptr, "one column's tiles") {}

// x and g hold qp entries for the fields, of which q are used, then for each column j a block of q
// rows of qp entries: row b for the state of j, entry a for the state of column r.
double ColumnFit::evaluate(int64_t r, const double *x, double *g) {
  const int q = s_.q, qp = s_.qp;
  const int64_t nw = n_ - qp;
  for (int64_t k = 0; k < n_; ++k) g[k] = 0.0;
  double *tile = tiles_.get();
  const Sweep sweep{s_.active, s_.ncol, q, qp, s_.idx.data(), s_.codes.data() + r * s_.active,
                    s_.weights.data(), x, x + qp, g + qp, g, tile, tile + kSequences * qp};
  // The AVX2 sweep exists only where the build compiles it.
#if defined(TOLVANEX_HAVE_AVX2)
  const double f = isa_ == Isa::avx2 ? sweep_avx2(sweep) : sweep_baseline(sweep);
#else
  const double f = sweep_baseline(sweep);
#endif
  // The sweep adds to block r too (its own state's rows): not a parameter.
  double *own = g + qp + r * q * qp;
  // With this gradient at zero and x's own block starting at zero, each search direction is zero
  // there as well, so the block stays zero throughout the fit and adds nothing to the penalty.
  for (int k = 0; k < q * qp; ++k) own[k] = 0.0;
  double hh = 0.0;
  for (int a = 0; a < q; ++a) {
    hh += x[a] * x[a];
    g[a] += 2.0 * lambda_h_ * x[a];
  }
  const double *W = x + qp;
  double *G = g + qp;
  // The minimiser shares passes_ with this function, but calls the objective only between its own
  // passes, so the partial sums are free to be overwritten here.
  const double jj = passes_.reduce(nw, [&](int64_t lo, int64_t hi) {
    double sum = 0.0;
    for (int64_t k = lo; k < hi; ++k) sum += W[k] * W[k];
    return sum;
  });
  const double two_j = 2.0 * lambda_j_;
  for (int64_t k = 0; k < nw; ++k) G[k] += two_j * W[k];
  return (f + lambda_h_ * hh) + lambda_j_ * jj;
}

ColumnOutcome ColumnFit::fit(int64_t r, const optimise::LbfgsOptions &options) {
  const int q = s_.q;
  double *x = x_.get();
  for (int64_t k = 0; k < n_; ++k) x[k] = 0.0;
  // The independent-column start of the symmetric fit, for this column.
  std::vector<double> c(static_cast<size_t>(q));
  s_.counts(r, c.data());
  double meff = 0.0;
  for (int a = 0; a < q; ++a) meff += c[static_cast<size_t>(a)];
  double mean = 0.0;
  for (int a = 0; a < q; ++a) {
    // Each state gets an extra 1/q, one count in all, so an unseen state has a finite logarithm.
    // For q = 2 with counts 3 and 0 the frequencies are 0.875 and 0.125, and centring gives fields
    // of about 0.973 and -0.973.
    x[a] = std::log((c[static_cast<size_t>(a)] + 1.0 / q) / (meff + 1.0));
    mean += x[a];
  }
  mean /= q;
  for (int a = 0; a < q; ++a) x[a] -= mean;
  const optimise::LbfgsOutcome out = optimise::minimise_lbfgs(
      n_, [&](const double *at, double *g) { return evaluate(r, at, g); }, passes_, options,
      [](int32_t, double, double) {}, x, nullptr);
  return ColumnOutcome{out.objective, out.gradient_norm, out.iterations, out.converged};
}

void ColumnFit::export_fields(double *h) const { std::memcpy(h, x_.get(), static_cast<size_t>(s_.q) * 8); }

void ColumnFit::export_blocks(double *blocks) const {
  const int q = s_.q, qp = s_.qp;
  const double *W = x_.get() + qp;
  // Drops the padding of each row. With q = 3 and qp = 4, j = 1, b = 2, a = 0 moves from W[20] to
  // blocks[15]. Block r comes out as zeros after a fit.
  for (int64_t j = 0; j < s_.ncol; ++j)
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) blocks[j * q * q + a + b * q] = W[j * q * qp + b * qp + a];
}

// Inverse of the two exports. Clearing x first leaves the padding and block r at zero, as evaluate
// relies on.
void ColumnFit::import(int64_t r, const double *h, const double *blocks) {
  const int q = s_.q, qp = s_.qp;
  double *x = x_.get();
  for (int64_t k = 0; k < n_; ++k) x[k] = 0.0;
  for (int a = 0; a < q; ++a) x[a] = h[a];
  for (int64_t j = 0; j < s_.ncol; ++j) {
    if (j == r) continue;
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) x[qp + j * q * qp + b * qp + a] = blocks[j * q * q + a + b * q];
  }
}

// Averages the two estimates of a pair, reading b_ji transposed, removes row and column means and
// returns the root of the sum of squares. The means include the gap state; only the final sum
// leaves it out. For q = 2 and an averaged identity block each centred entry is 0.5 or -0.5, so
// the score is 1 without a gap and 0.5 with gap = 1.
double pair_score(const double *a_ij, const double *b_ji, int q, int gap) {
  double blk[kMaxStates * kMaxStates];
  for (int b = 0; b < q; ++b)
    for (int a = 0; a < q; ++a) blk[a + b * q] = (a_ij[a + b * q] + b_ji[b + a * q]) * 0.5;
  double row[kMaxStates], col[kMaxStates];
  double total = 0.0;
  for (int a = 0; a < q; ++a) {
    double s = 0.0;
    for (int b = 0; b < q; ++b) s += blk[a + b * q];
    row[a] = s / q;
  }
  for (int b = 0; b < q; ++b) {
    double s = 0.0;
    for (int a = 0; a < q; ++a) s += blk[a + b * q];
    col[b] = s / q;
    total += s;
  }
  const double mean = total / (static_cast<double>(q) * q);
  double sum = 0.0;
  for (int b = 0; b < q; ++b) {
    if (b == gap) continue;
    for (int a = 0; a < q; ++a) {
      if (a == gap) continue;
      const double v = ((blk[a + b * q] - row[a]) - col[b]) + mean;
      sum += v * v;
    }
  }
  return std::sqrt(sum);
}

PendingBlocks::PendingBlocks(int64_t ncol, int q, int gap, double *scores, Run *run)
    : ncol_(ncol), q_(q), gap_(gap), scores_(scores), run_(run),
      slots_(static_cast<size_t>(ncol * (ncol - 1) / 2)) {
  held_ = static_cast<int64_t>(slots_.size()) * 8;
  if (run_ != nullptr) run_->hold(held_);
  // deliver skips j == r and so never writes the diagonal.
  for (int64_t i = 0; i < ncol; ++i) scores_[i + i * ncol] = 0.0;
}

// held_ still counts blocks whose partner never arrived, so a run cut short gives back everything
// it held.
PendingBlocks::~PendingBlocks() {
  if (run_ != nullptr) run_->release(held_);
}

// Of the two columns of a pair, the first to finish leaves a copy of its block and the second
// takes it and scores the pair. Each column may deliver only once, or it would be paired with its
// own block.
void PendingBlocks::deliver(int64_t r, const double *blocks) {
  const int64_t q2 = static_cast<int64_t>(q_) * q_;
  for (int64_t j = 0; j < ncol_; ++j) {
    if (j == r) continue;
    const int64_t i = r < j ? r : j, k = r < j ? j : r;
    // Index of pair i < k in the upper triangle, row by row. For 4 columns (0,1) is 0, (0,3) is 2,
    // (1,2) is 3 and (2,3) is 5.
    const int64_t p = i * ncol_ - i * (i + 1) / 2 + (k - i - 1);
    std::unique_ptr<double[]> partner;
    {
      // The lock covers the slot and the byte count; scoring runs outside it, so threads do not
      // wait for each other's arithmetic.
      const std::lock_guard<std::mutex> hold(mutex_);
      auto &slot = slots_[static_cast<size_t>(p)];
      if (!slot) {
        slot.reset(new double[static_cast<size_t>(q2)]);
        std::memcpy(slot.get(), blocks + j * q2, static_cast<size_t>(q2) * 8);
        held_ += q2 * 8;
        if (run_ != nullptr) run_->hold(q2 * 8);
        continue;
      }
      partner = std::move(slot);
      held_ -= q2 * 8;
      if (run_ != nullptr) run_->release(q2 * 8);
    }
    // Row i's block toward k first, whichever column finished first.
    const double *mine = blocks + j * q2, *theirs = partner.get();
    const double score = r == i ? pair_score(mine, theirs, q_, gap_) : pair_score(theirs, mine, q_, gap_);
    // Needs no lock: only the thread that took the partner block gets here, so one pair's two
    // entries have a single writer.
    scores_[i + k * ncol_] = score;
    scores_[k + i * ncol_] = score;
  }
}

}  // namespace tolvanex::models::plm
