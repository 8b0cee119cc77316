// Sparse elastic networks: why the grounded factor gives the pseudo-inverse,
// and the order in which a network is made (its graph in
// network_structure.cpp, grounding and null basis in grounding.cpp, the
// matrix in hessian_assembly.cpp, ordering and factor in factorisation.cpp,
// the memory it takes in memory_plan.cpp, its queries in enm_queries.cpp).
//
// The matrix. ANM: H is 3N x 3N, node i owns rows 3i..3i+2; a spring k
// between i and j with d = x_i - x_j, s = |d|^2 puts -k d d^T / s in block
// (i, j) and +k d d^T / s in the diagonal blocks of i and j. GNM: the
// Kirchhoff matrix K, -k off the diagonal, the sums on it. Both are
// symmetric positive semi-definite. For a rigid network the null space N of H
// is spanned by the six rigid-body motions (three translations, three
// rotations about the centroid), for a connected graph that of K by the
// constant vector. U (dim x r, r = 6 or 1) is an orthonormal basis of N and
// P = I - U U^T the orthogonal projector onto range(H) = N^perp.
//
// Grounding. Choose r coordinates S such that U_S (the r x r rows of U on S)
// is non-singular: ANM fixes x, y, z of a node a, two coordinates of a node b
// and one of a node c, GNM one node. Then no non-zero vector of N vanishes
// on S, so the principal submatrix H_FF on the free coordinates F has no
// null vector (a null vector v of H_FF padded with zeros on S would satisfy
// v^T H v = v_F^T H_FF v_F = 0, hence H v = 0, v in N with v_S = 0, v = 0):
// H_FF is positive definite and has a Cholesky factor. Let G be H_FF^{-1}
// padded with zeros on S.
//
// Why P G P = H^+. Write H in blocks over (F, S). rank H = dim - r = |F| =
// rank H_FF, so the Schur complement H_SS - H_SF H_FF^{-1} H_FS is zero, and
//   H G H = [H_FF, H_FS; H_SF, H_SF H_FF^{-1} H_FS] = H,
// i.e. G is a symmetric generalised inverse of H. H^+ H = H H^+ = P (the
// projector onto range(H)), so
//   H^+ = H^+ H H^+ = H^+ (H G H) H^+ = (H^+ H) G (H H^+) = P G P.
// (Directly: P G P is symmetric, maps N to 0, and for y = H x in range(H),
// P G P y = P G H x = x - (terms in N projected off) = P x, the inverse of H
// on range(H).)
//
// Entries. With W = G U (r solves) and M = U^T W (r x r),
//   (P G P)_ij = G_ij - U_i W_j^T - W_i U_j^T + U_i M U_j^T
// for the d x d blocks of nodes i and j (U_i, W_i the d x r rows of node i).
// G_ij is needed only where i and j are one node or a spring: those entries
// lie on the pattern of the Cholesky factor L of the permuted H_FF, and the
// selected inverse (selected_inverse.cpp) gives exactly those entries.
//
// Every step has a fixed order: pairs are sorted by node, diagonal sums run
// over partners in ascending node order, the null basis is built and
// orthonormalised in a fixed order, and every sum below runs in index order.
#include "enm.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "common/size_format.hpp"
#include "selected_inverse.hpp"

namespace tolvanex::models::sparse {
namespace {
long long ll(int64_t v) { return static_cast<long long>(v); }
}  // namespace

Run &Network::run() const {
  if (run_ == nullptr) throw Error(TVM_INTERNAL, "a network query outside a call");
  return *run_;
}

void Network::report(const char *stage, double done, double total) {
  run().progress(stage, done, total);
}

Network::Call::Call(Network &network, Run &run) : network_(network) {
  network_.run_ = &run;
  network_.library_held_ = network_.cholmod_held_ = 0;
  cholmod_common *c = network_.common_.get();
  c->memory_usage = c->memory_inuse;
  network_.account();
  // A query that needs nothing beyond the handle (the selected inverse
  // already formed) holds the handle: that is its estimate until its own
  // work states a larger one.
  run.estimate(network_.resident_bytes());
}

Network::Call::~Call() {
  try {
    network_.account();  // what the query's solves took in CHOLMOD
  } catch (...) {
  }
  network_.run_->release(network_.library_held_ + network_.cholmod_held_);
  network_.library_held_ = network_.cholmod_held_ = 0;
  network_.run_ = nullptr;
}

// The job's budget: the context's, or the machine's physical memory when
// it sets no limit (a job larger than the machine could only end in the
// system's out-of-memory killer).
static int64_t room_of(const Run &run) {
  return run.budget() > 0 ? run.budget() : physical_memory();
}

Network::Network(const NetworkInput &in, Run &run, bool symbolic_only) {
  // The creating call is bound for the constructor only: the handle keeps
  // no Run once made.
  struct Unbind {
    Network &network;
    ~Unbind() {
      network.library_held_ = network.cholmod_held_ = 0;
      network.run_ = nullptr;
    }
  } unbind{*this};
  run_ = &run;
  report("assembling", 0, 1);
  build_structure(in, symbolic_only);
  choose_grounding(in.xyz);
  if (!symbolic_only) build_null_basis(in.xyz);
  assemble(in.xyz);
  account();
  report("ordering", 0, 1);
  {
    SparseHolder a = grounded_matrix(!symbolic_only);
    analyse(a.get(), in.ordering);
    account();
    const Peaks peaks = peak_estimate(1);
    memory_bytes_ = peaks.lean;
    shared_bytes_ = peaks.shared;
    factorising_bytes_ = peaks.factorising;
    refactorising_bytes_ = peaks.refactorising;
    run.estimate(peaks.lean);
    if (symbolic_only) return;
    run.refuse_if_over_budget(
        peaks.lean,
        ("the network (a factor of " + std::to_string(factor_nonzeros_) + " non-zeros)").c_str());
    if (run.budget() == 0 && peaks.lean > physical_memory())
      throw Error(TVM_TOO_LARGE,
                  "the network needs about %lld bytes (%s; factor %lld entries), more than "
                  "this machine's %lld bytes (%s) of memory",
                  ll(peaks.lean), format_size(static_cast<double>(peaks.lean)).c_str(),
                  ll(factor_nonzeros_), ll(physical_memory()),
                  format_size(static_cast<double>(physical_memory())).c_str());
    // Keep the factor beside its selected inverse when both fit the budget.
    const InversionPlan plan = plan_inversion(run.threads(), room_of(run), std::nullopt);
    keep_factor_ = plan.keep_factor;
    memory_bytes_ = plan.peak;
    factorise(a.get());
    account();
  }
  report("rigidity check", 0, 1);
  check_rigidity();
  report("rigidity check", 1, 1);
  solve_null_basis();
  const cholmod_factor *l = factor_.get();
  const auto *perm = static_cast<const int64_t *>(l->Perm);
  const auto *lsuper = static_cast<const int64_t *>(l->super);
  position_.assign(static_cast<size_t>(nfree_), 0);
  for (int64_t k = 0; k < nfree_; ++k) position_[perm[k]] = k;
  col_super_.assign(static_cast<size_t>(nfree_), 0);
  for (size_t s = 0; s < l->nsuper; ++s)
    for (int64_t k = lsuper[s]; k < lsuper[s + 1]; ++k) col_super_[k] = static_cast<int64_t>(s);
  account();
}

Symbolic Network::estimate(const NetworkInput &in, Run &run) {
  NetworkInput pattern = in;
  pattern.spring = nullptr;
  const Network net(pattern, run, true);
  return Symbolic{net.memory_bytes_, net.factor_nonzeros_};
}

int64_t Network::inversion_room() const { return room_of(run()); }

}  // namespace tolvanex::models::sparse
