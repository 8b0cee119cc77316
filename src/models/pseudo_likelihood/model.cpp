// The objective and gradient of the pseudo-likelihood model (model.hpp):
// one sweep per column over the sequences (kernel.hpp), the pair blocks'
// two contributions handed over under the pair's lock.
#include "pseudo_likelihood/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "pseudo_likelihood/kernel.hpp"

namespace tolvanex::models::plm {

// Computed in double, so that huge sizes cannot overflow an integer before they are compared with
// a budget. It counts all nrow sequences, though those of zero weight are dropped later. Each
// thread has two row vectors (W and G) and two tiles (Z and P), and each pair takes two bytes, its
// lock and its visit flag.
double model_bytes(const Layout &m, int threads) {
  const double rows = 2.0 * threads * static_cast<double>(m.row_doubles()) * 8.0;
  const double codes = static_cast<double>(m.nrow) * static_cast<double>(m.ncol) * 4.0;
  const double locks = 2.0 * static_cast<double>(m.pairs);
  const double tiles = 2.0 * threads * static_cast<double>(kSequences * m.qp) * 8.0;
  const double small =
      8.0 * (3.0 * static_cast<double>(m.nrow) + static_cast<double>(m.ncol) +
             optimise::Passes::kMaxParts * static_cast<double>(m.params / optimise::Passes::kChunk + 1));
  return rows + 2.0 * codes + tiles + locks + small;
}

// Three vectors plus two per step of history, each as long as the parameters: history = 5 makes
// 13.
double fit_bytes(const Layout &m, int threads, int history) {
  const double vectors = (3.0 + 2.0 * history) * static_cast<double>(m.params) * 8.0;
  return vectors + model_bytes(m, threads);
}

// Copies the weighted sequences into the two orders that the sweep reads, so the caller's codes
// and weights are not read after construction.
Model::Model(const Layout &m, const int32_t *codes, const double *weights, double lambda_h,
             double lambda_j, ThreadPool &pool, optimise::Passes &passes, Isa isa, Run *run)
    : m_(m), lambda_h_(lambda_h), lambda_j_(lambda_j), pool_(pool), passes_(passes), isa_(isa),
      run_(run), column_f_(static_cast<size_t>(m.ncol)),
      locks_(std::make_unique<std::atomic<unsigned char>[]>(
          static_cast<size_t>(std::max<int64_t>(m.pairs, 1)))),
      visits_(static_cast<size_t>(m.pairs), 0) {
  for (int64_t p = 0; p < m.pairs; ++p) locks_[static_cast<size_t>(p)].store(0);
  // Sequences of weight 0 take no part in any sum: they are left out.
  for (int64_t n = 0; n < m.nrow; ++n)
    if (weights[n] != 0.0) rows_in_.push_back(n);
  active_ = static_cast<int64_t>(rows_in_.size());
  weights_.resize(rows_in_.size());
  idx_.resize(static_cast<size_t>(active_ * m.ncol));
  codes_.resize(static_cast<size_t>(active_ * m.ncol));
  // Weights and row numbers take 16 bytes a sequence, the two code tables 8 bytes a cell. The
  // destructor releases this same number, so it must not change afterwards.
  held_ = 16 * active_ + 8 * active_ * m.ncol + 8 * m.ncol + 2 * m.pairs;
  if (run_ != nullptr) run_->hold(held_);
  for (int64_t k = 0; k < active_; ++k) {
    const int64_t n = rows_in_[static_cast<size_t>(k)];
    weights_[static_cast<size_t>(k)] = weights[n];
    for (int64_t j = 0; j < m.ncol; ++j) {
      const int32_t c = codes[n + j * m.nrow];
      codes_[static_cast<size_t>(k + j * active_)] = c;
      // codes_ is column-major so that one column's states are contiguous; idx_ is row-major
      // because the sweep looks up all columns of one sequence. With q = 21 and qp = 24, state 5
      // of column 2 gives (42 + 5) 24 = 1128. The offset must fit in 32 bits.
      idx_[static_cast<size_t>(k * m.ncol + j)] = static_cast<int32_t>((j * m.q + c) * m.qp);
    }
  }
  for (int t = 0; t < pool.size(); ++t) {
    rows_.emplace_back(m.row_doubles(), run, "one vector of the fit");
    grads_.emplace_back(m.row_doubles(), run, "one vector of the fit");
    tiles_.emplace_back(2 * kSequences * m.qp, run, "one vector of the fit");
    // The padding lanes of W are not filled when a column's couplings are copied in, so the zeros
    // the sweep reads there come from here. G must start at zero because the sweep adds to it.
    std::memset(rows_.back().get(), 0, static_cast<size_t>(m.row_doubles()) * 8);
    std::memset(grads_.back().get(), 0, static_cast<size_t>(m.row_doubles()) * 8);
  }
}

Model::~Model() {
  if (run_ != nullptr) run_->release(held_);
}

void Model::counts(int64_t i, double *c) const {
  for (int a = 0; a < m_.q; ++a) c[a] = 0.0;
  for (int64_t k = 0; k < active_; ++k)
    c[codes_[static_cast<size_t>(k + i * active_)]] += weights_[static_cast<size_t>(k)];
}

// Overwrites all of g, which needs no clearing by the caller. Every column must run, since each
// pair's block is complete only after both of its columns have been visited.
double Model::evaluate(const double *x, double *g) {
  pool_.run(m_.ncol, [&](int64_t i, int slot) { column(i, slot, x, g); });
  double f = 0.0;
  // Added in column order after the parallel part, so that the sum has the same bits whichever
  // thread ran which column.
  for (int64_t i = 0; i < m_.ncol; ++i) f += column_f_[static_cast<size_t>(i)];
  double hh = 0.0;
  for (int64_t k = 0; k < m_.fields; ++k) hh += x[k] * x[k];
  const double *J = x + m_.fields;
  // Each pair is stored once, so its couplings are penalised once, although both columns'
  // conditionals use them.
  const double jj = passes_.reduce(m_.params - m_.fields, [&](int64_t lo, int64_t hi) {
    double s = 0.0;
    for (int64_t k = lo; k < hi; ++k) s += J[k] * J[k];
    return s;
  });
  return (f + lambda_h_ * hh) + lambda_j_ * jj;
}

void Model::column(int64_t i, int slot, const double *x, double *g) {
  if (m_.q == 21 && m_.qp == 24) column_fixed<21, 24>(i, slot, x, g);
  else column_fixed<0, 0>(i, slot, x, g);
}

// Q, QP: the states and the padded width when known at compile time (0:
// read from the layout), so that the block copies unroll.
template <int Q, int QP>
void Model::column_fixed(int64_t i, int slot, const double *x, double *g) {
  const int q = Q > 0 ? Q : m_.q, qp = QP > 0 ? QP : m_.qp;
  const int64_t ncol = m_.ncol;
  double *W = rows_[static_cast<size_t>(slot)].get();
  double *G = grads_[static_cast<size_t>(slot)].get();
  // Row i of the couplings, J_ij(., b) as contiguous rows; block i zero.
  for (int64_t j = 0; j < ncol; ++j) {
    double *__restrict Wj = W + j * q * qp;
    if (j == i) {
      // The slot's previous column may have left couplings in this block.
      for (int k = 0; k < q * qp; ++k) Wj[k] = 0.0;
    } else if (j > i) {
      const double *__restrict blk = x + m_.block(i, j);
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) Wj[b * qp + a] = blk[a + b * q];
    } else {
      // The stored block has the lower column's state running fastest, here j's, so it is
      // transposed. With q = 21, qp = 24, a = 2 and b = 3, Wj[74] is read from blk[45]; in the
      // branch above it comes from blk[65].
      const double *__restrict blk = x + m_.block(j, i);
      for (int a = 0; a < q; ++a)
        for (int b = 0; b < q; ++b) Wj[b * qp + a] = blk[b + a * q];
    }
  }
  alignas(64) double gh[kMaxWidth] = {};
  double *tile = tiles_[static_cast<size_t>(slot)].get();
  // The single tile buffer serves as both scratch areas, Z in its first half and P in its second.
  // The fields are read in place from x, q doubles without padding.
  const Sweep sweep{active_, ncol, q, qp, idx_.data(), codes_.data() + i * active_,
                    weights_.data(), x + i * q, W, G, gh, tile, tile + kSequences * qp};
  // The AVX2 sweep exists only where the build compiles it.
#if defined(TOLVANEX_HAVE_AVX2)
  column_f_[static_cast<size_t>(i)] =
      isa_ == Isa::avx2 ? sweep_avx2(sweep) : sweep_baseline(sweep);
#else
  column_f_[static_cast<size_t>(i)] = sweep_baseline(sweep);
#endif
  const double two_h = 2.0 * lambda_h_, two_j = 2.0 * lambda_j_;
  // No lock is needed: only column i writes these q entries.
  for (int a = 0; a < q; ++a) g[i * q + a] = gh[a] + two_h * x[i * q + a];
  // Hand the pair contributions over, clearing G for the next column. In
  // G's block j, row r is the state of j and lane a the state of i.
  for (int64_t j = 0; j < ncol; ++j) {
    double *__restrict Gj = G + j * q * qp;
    if (j == i) {
      for (int k = 0; k < q * qp; ++k) Gj[k] = 0.0;
      continue;
    }
    // Pairs are indexed with the lower column first, so both columns reach the same block and the
    // same lock.
    const int64_t p = j > i ? m_.pair(i, j) : m_.pair(j, i);
    const int64_t base = m_.fields + p * q * q;
    double *__restrict target = g + base;
    const double *__restrict own = x + base;
    lock(p);
    // The flag flips at each visit: 0 to 1 at the first, back to 0 at the second. After a complete
    // evaluate all flags are 0 again, ready for the next without a reset.
    unsigned char &seen = visits_[static_cast<size_t>(p)];
    const bool first = seen == 0;
    seen = first ? 1 : 0;
    // Block (i, j), i < j: J(a, r) at a + r q; block (j, i): J(r, a) at r + a q.
    if (j > i) {
      if (first) {
        for (int r = 0; r < q; ++r)
          for (int a = 0; a < q; ++a) target[a + r * q] = Gj[r * qp + a];
      } else {
        for (int r = 0; r < q; ++r)
          for (int a = 0; a < q; ++a) {
            const int k = a + r * q;
            // The second visitor adds its part and the penalty's gradient, which thus enters once.
            // As the sum of two contributions is the same in either order, the result does not
            // depend on which column came first.
            target[k] = (target[k] + Gj[r * qp + a]) + two_j * own[k];
          }
      }
    } else {
      if (first) {
        for (int a = 0; a < q; ++a)
          for (int r = 0; r < q; ++r) target[r + a * q] = Gj[r * qp + a];
      } else {
        for (int a = 0; a < q; ++a)
          for (int r = 0; r < q; ++r) {
            const int k = r + a * q;
            target[k] = (target[k] + Gj[r * qp + a]) + two_j * own[k];
          }
      }
    }
    unlock(p);
    // Done outside the lock because G belongs to this thread alone.
    for (int k = 0; k < q * qp; ++k) Gj[k] = 0.0;
  }
}

void Model::lock(int64_t p) {
  auto &l = locks_[static_cast<size_t>(p)];
  unsigned char expected = 0;
  while (!l.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it found in expected. Left at 1, the next try would match
    // a lock that is still held and enter beside its owner.
    expected = 0;
    std::this_thread::yield();
  }
}

// The release pairs with the acquire in lock, so the next holder sees the block and flag written
// under it.
void Model::unlock(int64_t p) { locks_[static_cast<size_t>(p)].store(0, std::memory_order_release); }

// Starts from independent columns: zero couplings, and fields that are the centred logs of the
// weighted state frequencies.
void start(const Model &model, const Layout &m, optimise::Passes &passes, double *x) {
  passes.each(m.params, [&](int64_t lo, int64_t hi) {
    for (int64_t e = lo; e < hi; ++e) x[e] = 0.0;
  });
  std::vector<double> c(static_cast<size_t>(m.q));
  for (int64_t i = 0; i < m.ncol; ++i) {
    model.counts(i, c.data());
    double meff = 0.0;
    for (int a = 0; a < m.q; ++a) meff += c[static_cast<size_t>(a)];
    double mean = 0.0;
    for (int a = 0; a < m.q; ++a) {
      // The added 1/q per state sums to one, hence meff + 1, and keeps the log finite for a state
      // that never occurs. With q = 2 and counts 3 and 1 the frequencies are 0.7 and 0.3.
      const double f = (c[static_cast<size_t>(a)] + 1.0 / m.q) / (meff + 1.0);
      x[i * m.q + a] = std::log(f);
      mean += x[i * m.q + a];
    }
    mean /= m.q;
    // Centring makes the column's fields sum to zero without changing its probabilities: the
    // example's logs become about 0.424 and -0.424.
    for (int a = 0; a < m.q; ++a) x[i * m.q + a] -= mean;
  }
}

}  // namespace tolvanex::models::plm
