// The entries of the pseudo-inverse a factored network gives: diagonal and
// spring blocks from the selected inverse, chosen-set blocks by solves, the
// residual check. (The derivation is at the top of enm.cpp.)
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "enm.hpp"
#include "selected_inverse.hpp"

namespace tolvanex::models::sparse {
namespace {
long long ll(int64_t v) { return static_cast<long long>(v); }
}  // namespace

// Forms the selected inverse (beside the factor or in its place), keeps the
// entries of G the queries use, and releases the rest.
void Network::ensure_selected_inverse() {
  if (have_blocks_) return;
  // This call's threads and budget decide the inversion's threads and
  // workspaces; the kept-or-lean choice was made with the handle.
  const InversionPlan plan = plan_inversion(run().threads(), inversion_room(), keep_factor_);
  run().estimate(plan.peak);
  ensure_factor();
  report("selected inversion", 0, 1);
  cholmod_factor *l = factor_.get();
  // Every position of the layout is written by the inversion: no zeroing.
  std::unique_ptr<double[]> beside;
  double *z = static_cast<double *>(l->x);
  const int64_t beside_bytes = keep_factor_ ? static_cast<int64_t>(l->xsize) * 8 : 0;
  if (keep_factor_) {
    beside = std::make_unique_for_overwrite<double[]>(l->xsize);
    z = beside.get();
  }
  const Held held(run(), beside_bytes + selected_inverse_workspace(l, plan.threads));
  // A lean inversion consumes the factor: the residual check's solves are
  // taken now, from the same factor, so that checking afterwards does not
  // cost a second factorisation.
  if (!keep_factor_ && probe_solves_.empty()) probe_solves_ = solve_probes();
  factor_consumed_ = !keep_factor_;  // from here on, until refactorised
  selected_inverse(l, z, plan.threads, plan.workspace,
                   [&](double done, double total) { report("selected inversion", done, total); });
  const int64_t dd = d_ * d_;
  upper_first_.assign(static_cast<size_t>(n_), 0);
  upper_offset_.assign(static_cast<size_t>(n_ + 1), 0);
  for (int64_t i = 0; i < n_; ++i) {
    const auto first = adj_.partner.begin() + adj_.start[i];
    const auto last = adj_.partner.begin() + adj_.start[i + 1];
    upper_first_[i] = std::upper_bound(first, last, i) - adj_.partner.begin();
    upper_offset_[i + 1] = upper_offset_[i] + (adj_.start[i + 1] - upper_first_[i]);
  }
  g_diag_.assign(static_cast<size_t>(n_ * dd), 0.0);
  g_pair_.assign(static_cast<size_t>(upper_offset_[n_] * dd), 0.0);
  for (int64_t i = 0; i < n_; ++i) {
    for (int b = 0; b < d_; ++b)
      for (int a = 0; a < d_; ++a)
        g_diag_[dd * i + a + d_ * b] = grounded_inverse(z, d_ * i + a, d_ * i + b);
    for (int64_t e = upper_first_[i]; e < adj_.start[i + 1]; ++e) {
      const int64_t j = adj_.partner[e];
      double *g = &g_pair_[dd * (upper_offset_[i] + (e - upper_first_[i]))];
      for (int b = 0; b < d_; ++b)
        for (int a = 0; a < d_; ++a) g[a + d_ * b] = grounded_inverse(z, d_ * i + a, d_ * j + b);
    }
  }
  have_blocks_ = true;
  account();
  report("selected inversion", 1, 1);
}

double Network::grounded_inverse(const double *z, int64_t p, int64_t q) const {
  const int64_t fp = free_index_[p], fq = free_index_[q];
  if (fp < 0 || fq < 0) return 0.0;
  int64_t r = position_[fp], c = position_[fq];
  if (r < c) std::swap(r, c);
  const cholmod_factor *l = factor_.get();
  const auto *lpi = static_cast<const int64_t *>(l->pi);
  const auto *lpx = static_cast<const int64_t *>(l->px);
  const auto *lsuper = static_cast<const int64_t *>(l->super);
  const auto *ls = static_cast<const int64_t *>(l->s);
  const int64_t k = col_super_[c];
  const int64_t *first = ls + lpi[k], *last = ls + lpi[k + 1];
  const int64_t *at = std::lower_bound(first + (c - lsuper[k]), last, r);
  if (at == last || *at != r) throw Error(TVM_INTERNAL, "an entry off the factor's pattern");
  return z[lpx[k] + (at - first) + (c - lsuper[k]) * (last - first)];
}

void Network::kept_block(int64_t i, int64_t j, double *g) const {
  const int64_t dd = d_ * d_;
  if (i == j) {
    std::copy(&g_diag_[dd * i], &g_diag_[dd * i] + dd, g);
    return;
  }
  const int64_t lo = std::min(i, j), hi = std::max(i, j);
  const auto first = adj_.partner.begin() + upper_first_[lo];
  const auto last = adj_.partner.begin() + adj_.start[lo + 1];
  const auto at = std::lower_bound(first, last, hi);
  if (at == last || *at != hi) throw Error(TVM_INTERNAL, "a block off the springs");
  const double *stored = &g_pair_[dd * (upper_offset_[lo] + (at - first))];
  for (int b = 0; b < d_; ++b)
    for (int a = 0; a < d_; ++a) g[a + d_ * b] = i < j ? stored[a + d_ * b] : stored[b + d_ * a];
}

// out (d x d) = g - U_i W_j^T - W_i U_j^T + U_i M U_j^T, each element's
// terms in that order, each product summed over the null basis in order.
void Network::project_block(int64_t i, int64_t j, const double *g, double *out) const {
  const int64_t r = nnull_;
  for (int b = 0; b < d_; ++b)
    for (int a = 0; a < d_; ++a) {
      const int64_t p = d_ * i + a, q = d_ * j + b;
      double uw = 0, wu = 0, umu = 0;
      for (int64_t s = 0; s < r; ++s) {
        uw += u_[s * dim_ + p] * w_[s * dim_ + q];
        wu += w_[s * dim_ + p] * u_[s * dim_ + q];
        double mu = 0;
        for (int64_t t = 0; t < r; ++t) mu += m_[s + r * t] * u_[t * dim_ + q];
        umu += u_[s * dim_ + p] * mu;
      }
      out[a + d_ * b] = ((g[a + d_ * b] - uw) - wu) + umu;
    }
}

void Network::diagonal_blocks(double *out) {
  ensure_selected_inverse();
  const int64_t dd = d_ * d_;
  double g[9];
  for (int64_t i = 0; i < n_; ++i) {
    kept_block(i, i, g);
    project_block(i, i, g, out + dd * i);
  }
}

void Network::fluctuations(double *out) {
  ensure_selected_inverse();
  double block[9];
  double g[9];
  for (int64_t i = 0; i < n_; ++i) {
    kept_block(i, i, g);
    project_block(i, i, g, block);
    out[i] = d_ == 3 ? (block[0] + block[4]) + block[8] : block[0];
  }
}

void Network::pair_blocks(int64_t npairs, const int64_t *pi, const int64_t *pj, double *out) {
  if (npairs < 0)
    throw Error(TVM_BAD_ARGUMENT, "npairs: a count >= 0 is expected, got %lld", ll(npairs));
  if (npairs > 0 && (pi == nullptr || pj == nullptr || out == nullptr))
    throw Error(TVM_BAD_ARGUMENT, "pair_i, pair_j, out: NULL arrays");
  for (int64_t p = 0; p < npairs; ++p) {
    const int64_t i = pi[p], j = pj[p];
    if (i < 0 || i >= n_ || j < 0 || j >= n_)
      throw Error(TVM_BAD_ARGUMENT, "pair %lld: nodes (%lld, %lld) outside 0..%lld", ll(p), ll(i),
                  ll(j), ll(n_ - 1));
    if (i != j && !adj_.has(i, j))
      throw Error(TVM_BAD_ARGUMENT,
                  "pair %lld: nodes %lld and %lld share no spring (use tvm_enm_block)", ll(p),
                  ll(i), ll(j));
  }
  ensure_selected_inverse();
  const int64_t dd = d_ * d_;
  double g[9];
  for (int64_t p = 0; p < npairs; ++p) {
    kept_block(pi[p], pj[p], g);
    project_block(pi[p], pj[p], g, out + dd * p);
  }
}

// Columns of G for the chosen coordinates by solves in fixed batches of 32
// unit vectors, their chosen rows gathered, projected per node pair, then
// symmetrised ((X + X^T) / 2) so the block is exactly symmetric.
void Network::chosen_block(int64_t m, const int64_t *nodes, double *out) {
  if (m < 1) throw Error(TVM_BAD_ARGUMENT, "m: at least one node is expected, got %lld", ll(m));
  if (nodes == nullptr || out == nullptr) throw Error(TVM_BAD_ARGUMENT, "nodes, out: NULL arrays");
  std::vector<char> seen(static_cast<size_t>(n_), 0);
  for (int64_t r = 0; r < m; ++r) {
    if (nodes[r] < 0 || nodes[r] >= n_)
      throw Error(TVM_BAD_ARGUMENT, "nodes: entry %lld is %lld, outside 0..%lld", ll(r),
                  ll(nodes[r]), ll(n_ - 1));
    if (seen[nodes[r]]) throw Error(TVM_BAD_ARGUMENT, "nodes: node %lld is given twice",
                                    ll(nodes[r]));
    seen[nodes[r]] = 1;
  }
  constexpr int64_t kBatch = 32;
  const int64_t dm = d_ * m;
  const int64_t arrays = (2 * kBatch * dim_ + dm * dm) * 8;  // x, y and the block of G
  const int64_t work = arrays + solve_bytes(std::min(kBatch, dm));
  // Refused on the block's own work; the estimate then states the whole run.
  run().refuse_if_over_budget(
      work, ("a block of " + std::to_string(m) + (m == 1 ? " node" : " nodes")).c_str());
  run().estimate(resident_bytes() + work + refactorising_bytes());
  const Held held(run(), arrays);
  std::vector<double> g(static_cast<size_t>(dm * dm), 0.0);
  std::vector<double> x(static_cast<size_t>(kBatch * dim_)), y(static_cast<size_t>(kBatch * dim_));
  for (int64_t first = 0; first < dm; first += kBatch) {
    const int64_t count = std::min(kBatch, dm - first);
    std::fill(x.begin(), x.end(), 0.0);
    for (int64_t c = 0; c < count; ++c) {
      const int64_t col = first + c;
      x[c * dim_ + d_ * nodes[col / d_] + col % d_] = 1.0;
    }
    apply_grounded_inverse(x.data(), y.data(), count);
    for (int64_t c = 0; c < count; ++c)
      for (int64_t row = 0; row < dm; ++row)
        g[row + dm * (first + c)] = y[c * dim_ + d_ * nodes[row / d_] + row % d_];
    report("block", static_cast<double>(first + count), static_cast<double>(dm));
  }
  account();  // the solves' CHOLMOD memory, beside the work arrays
  double gb[9], pb[9];
  for (int64_t cj = 0; cj < m; ++cj)
    for (int64_t ci = 0; ci < m; ++ci) {
      for (int b = 0; b < d_; ++b)
        for (int a = 0; a < d_; ++a) gb[a + d_ * b] = g[(d_ * ci + a) + dm * (d_ * cj + b)];
      project_block(nodes[ci], nodes[cj], gb, pb);
      for (int b = 0; b < d_; ++b)
        for (int a = 0; a < d_; ++a) out[(d_ * ci + a) + dm * (d_ * cj + b)] = pb[a + d_ * b];
    }
  for (int64_t c = 0; c < dm; ++c)
    for (int64_t r = 0; r < c; ++r) {
      const double s = 0.5 * (out[r + dm * c] + out[c + dm * r]);
      out[r + dm * c] = out[c + dm * r] = s;
    }
}

void Network::project(double *x) const {
  for (int64_t s = 0; s < nnull_; ++s) {
    const double *u = &u_[s * dim_];
    double dot = 0;
    for (int64_t p = 0; p < dim_; ++p) dot += u[p] * x[p];
    for (int64_t p = 0; p < dim_; ++p) x[p] -= dot * u[p];
  }
}

void Network::apply_matrix(const double *x, double *y) const {
  std::fill(y, y + dim_, 0.0);
  for (int64_t q = 0; q < dim_; ++q)
    for (int64_t e = hp_[q]; e < hp_[q + 1]; ++e) {
      const int64_t p = hi_[e];
      y[p] += hx_[e] * x[q];
      if (p != q) y[q] += hx_[e] * x[p];
    }
}

// Probes x_t[p] = ((p * (2t + 3) + t) mod 17) / 16 - 0.5, projected: P x_t,
// fixed and free of random numbers.
void Network::probe(int64_t t, double *x) const {
  for (int64_t p = 0; p < dim_; ++p)
    x[p] = static_cast<double>((p * (2 * t + 3) + t) % 17) / 16.0 - 0.5;
  project(x);
}

// y_t = G P x_t for each probe, one after the other (column t at t * dim).
std::vector<double> Network::solve_probes() {
  std::vector<double> x(static_cast<size_t>(dim_)), y(static_cast<size_t>(kProbes * dim_));
  for (int64_t t = 0; t < kProbes; ++t) {
    probe(t, x.data());
    apply_grounded_inverse(x.data(), &y[t * dim_], 1);
  }
  return y;
}

// r_t = ||H (P G P) x_t - P x_t|| / ||P x_t||, the largest over the probes:
// how well the factor (the one the selected inverse came from) solves the
// network's equations in the space the rigid motions leave.
double Network::residual() {
  // Solved before a lean inversion consumed the factor, or now from it.
  const int64_t work = (kProbes + 2) * dim_ * 8;
  run().estimate(resident_bytes() + work +
                 (probe_solves_.empty() ? solve_bytes(1) + refactorising_bytes() : 0));
  const Held held(run(), work);
  std::vector<double> solved = probe_solves_.empty() ? solve_probes() : probe_solves_;
  std::vector<double> px(static_cast<size_t>(dim_)), hy(static_cast<size_t>(dim_));
  double worst = 0;
  for (int64_t t = 0; t < kProbes; ++t) {
    probe(t, px.data());
    double *y = &solved[t * dim_];
    project(y);
    apply_matrix(y, hy.data());
    double num = 0, den = 0;
    for (int64_t p = 0; p < dim_; ++p) {
      num += (hy[p] - px[p]) * (hy[p] - px[p]);
      den += px[p] * px[p];
    }
    if (den > 0) worst = std::max(worst, std::sqrt(num / den));
  }
  account();  // the solves' CHOLMOD memory, beside the work arrays
  return worst;
}

}  // namespace tolvanex::models::sparse
