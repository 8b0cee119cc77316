// The fill-reducing ordering and symbolic analysis, the numeric
// factorisation of H_FF (refused as not rigid at a non-positive pivot), and
// solves with the factor: y = G x and the null basis' W = G U, M = U^T W.
#include <cstdio>
#include <vector>

#include "enm.hpp"

namespace tolvanex::models::sparse {
namespace {
long long ll(int64_t v) { return static_cast<long long>(v); }
}  // namespace

// The fill-reducing ordering. ANM orders the node graph (N vertices, not
// 3N) and gives each node's free coordinates consecutive places: the same
// quality of ordering for a ninth of the graph work, and supernodes that
// never split a node. Nested dissection is CHOLMOD's METIS interface, AMD
// its approximate minimum degree; both followed by a postorder.
void Network::analyse(cholmod_sparse *a, int32_t ordering) {
  if (ordering != TVM_ORDERING_DEFAULT && ordering != TVM_ORDERING_NESTED_DISSECTION &&
      ordering != TVM_ORDERING_AMD)
    throw Error(TVM_BAD_ARGUMENT, "ordering: 0, 1 or 2 is expected, got %d", ordering);
  ordering_ = ordering == TVM_ORDERING_AMD ? TVM_ORDERING_AMD : TVM_ORDERING_NESTED_DISSECTION;
  cholmod_common *c = common_.get();
  std::vector<int64_t> perm;
  if (model_ == TVM_ENM_ANM) {
    // The node graph: upper triangle of the node pattern.
    int64_t nz = 0;
    for (int64_t j = 0; j < n_; ++j)
      for (int64_t e = adj_.start[j]; e < adj_.start[j + 1] && adj_.partner[e] < j; ++e) ++nz;
    SparseHolder g(cholmod_l_allocate_sparse(static_cast<size_t>(n_), static_cast<size_t>(n_),
                                             static_cast<size_t>(nz + n_), 1, 1, 1,
                                             CHOLMOD_PATTERN, c),
                   &common_);
    common_.check("allocating the node graph");
    if (!g) throw Error(TVM_OUT_OF_MEMORY, "out of memory (the node graph)");
    auto *gp = static_cast<int64_t *>(g->p);
    auto *gi = static_cast<int64_t *>(g->i);
    int64_t at = 0;
    gp[0] = 0;
    for (int64_t j = 0; j < n_; ++j) {
      for (int64_t e = adj_.start[j]; e < adj_.start[j + 1] && adj_.partner[e] < j; ++e)
        gi[at++] = adj_.partner[e];
      gi[at++] = j;
      gp[j + 1] = at;
    }
    std::vector<int64_t> node_order(static_cast<size_t>(n_));
    int ok;
    if (ordering_ == TVM_ORDERING_AMD)
      ok = cholmod_l_amd(g.get(), nullptr, 0, node_order.data(), c);
    else
      ok = cholmod_l_metis(g.get(), nullptr, 0, 1, node_order.data(), c);
    common_.check("ordering the node graph");
    if (!ok) throw Error(TVM_INTERNAL, "ordering the node graph failed");
    perm.reserve(static_cast<size_t>(nfree_));
    for (int64_t v : node_order)
      for (int t = 0; t < 3; ++t)
        if (free_index_[3 * v + t] >= 0) perm.push_back(free_index_[3 * v + t]);
    c->nmethods = 1;
    c->method[0].ordering = CHOLMOD_GIVEN;
  } else {
    c->nmethods = 1;
    c->method[0].ordering = ordering_ == TVM_ORDERING_AMD ? CHOLMOD_AMD : CHOLMOD_METIS;
  }
  c->postorder = 1;
  factor_ = FactorHolder(
      cholmod_l_analyze_p(a, perm.empty() ? nullptr : perm.data(), nullptr, 0, c), &common_);
  common_.check("analysing the factor");
  if (!factor_) throw Error(TVM_INTERNAL, "the symbolic analysis failed");
  const cholmod_factor *l = factor_.get();
  if (!l->is_super) throw Error(TVM_INTERNAL, "the analysis did not give a supernodal factor");
  const auto *lpi = static_cast<const int64_t *>(l->pi);
  const auto *lsuper = static_cast<const int64_t *>(l->super);
  int64_t entries = 0;
  for (size_t s = 0; s < l->nsuper; ++s) {
    const int64_t nc = lsuper[s + 1] - lsuper[s], nr = lpi[s + 1] - lpi[s];
    entries += nc * nr - nc * (nc - 1) / 2;
  }
  factor_nonzeros_ = entries;
  factor_bytes_ = static_cast<int64_t>(l->xsize) * 8 + static_cast<int64_t>(l->ssize) * 8 +
                  static_cast<int64_t>(l->nsuper + 1) * 24 + nfree_ * 16;
}

// Forms the factor again after a lean selected inversion consumed it.
void Network::ensure_factor() {
  if (!factor_consumed_) return;
  report("refactorising", 0, 1);
  SparseHolder a = grounded_matrix(true);
  factorise(a.get());
  factor_consumed_ = false;
  account();
}

void Network::factorise(cholmod_sparse *a) {
  report("factorising", 0, 1);
  // CHOLMOD's supernodal factorisation is sequential apart from BLAS, and
  // OpenBLAS's threaded dpotrf/dsyrk/dgemm round differently for different
  // thread counts: the entry's CallThreads keeps one BLAS thread (unless the
  // context leaves BLAS to the host), and with it the factor's bits.
  cholmod_l_factorize(a, factor_.get(), common_.get());
  common_.check("factorising");
  cholmod_factor *l = factor_.get();
  if (l->minor < l->n) {
    const auto *perm = static_cast<const int64_t *>(l->Perm);
    const int64_t free_coord = perm[l->minor];
    int64_t full = 0;
    for (int64_t p = 0; p < dim_; ++p)
      if (free_index_[p] == free_coord) full = p;
    const int64_t node = full / d_;
    char text[TVM_MESSAGE_SIZE];
    std::snprintf(text, sizeof text,
                  "not rigid: a motion beyond the %lld rigid-body modes is free at node %lld",
                  ll(nnull_), ll(node));
    throw NotRigid({node}, text);
  }
  report("factorising", 1, 1);
}

// y = G x for ncols full-length columns: the free rows solved with the
// factor, the grounded rows zero.
void Network::apply_grounded_inverse(const double *x, double *y, int64_t ncols) {
  ensure_factor();
  DenseHolder b(cholmod_l_allocate_dense(static_cast<size_t>(nfree_), static_cast<size_t>(ncols),
                                         static_cast<size_t>(nfree_), CHOLMOD_REAL,
                                         common_.get()),
                &common_);
  common_.check("allocating a solve");
  if (!b) throw Error(TVM_OUT_OF_MEMORY, "out of memory (a solve)");
  auto *bx = static_cast<double *>(b->x);
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t p = 0; p < dim_; ++p)
      if (free_index_[p] >= 0) bx[c * nfree_ + free_index_[p]] = x[c * dim_ + p];
  DenseHolder sol(cholmod_l_solve(CHOLMOD_A, factor_.get(), b.get(), common_.get()), &common_);
  common_.check("solving");
  if (!sol) throw Error(TVM_OUT_OF_MEMORY, "out of memory (a solve)");
  const auto *sx = static_cast<const double *>(sol->x);
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t p = 0; p < dim_; ++p)
      y[c * dim_ + p] = free_index_[p] >= 0 ? sx[c * nfree_ + free_index_[p]] : 0.0;
}

// W = G U and M = U^T W (sums in coordinate order), then M symmetrised.
void Network::solve_null_basis() {
  w_.assign(static_cast<size_t>(dim_ * nnull_), 0.0);
  apply_grounded_inverse(u_.data(), w_.data(), nnull_);
  m_.assign(static_cast<size_t>(nnull_ * nnull_), 0.0);
  for (int64_t b = 0; b < nnull_; ++b)
    for (int64_t a = 0; a < nnull_; ++a) {
      double s = 0;
      for (int64_t p = 0; p < dim_; ++p) s += u_[a * dim_ + p] * w_[b * dim_ + p];
      m_[a + nnull_ * b] = s;
    }
  for (int64_t b = 0; b < nnull_; ++b)
    for (int64_t a = 0; a < b; ++a) {
      const double s = 0.5 * (m_[a + nnull_ * b] + m_[b + nnull_ * a]);
      m_[a + nnull_ * b] = m_[b + nnull_ * a] = s;
    }
}

}  // namespace tolvanex::models::sparse
