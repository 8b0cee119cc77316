// The memory a network's job takes: the peak estimates of the two ways to
// run (kept and lean) from the symbolic analysis, the Lanczos basis of the
// lowest modes, the selected inversion's plan for a call's threads and
// budget, and the accounting of what a call holds (CHOLMOD's own
// high-water mark and the library's arrays) into the call's statistics.
#include <algorithm>

#include "enm.hpp"
#include "selected_inverse.hpp"

namespace tolvanex::models::sparse {

// 10% on top for what the count leaves out (allocator slack, BLAS and
// OpenMP buffers): measured peaks from 10 to 200,000 nodes stay below
// (bench/memory_estimates.md).
static int64_t with_slack(int64_t b) { return b + b / 10; }

// The peaks of the two ways to run (the factor kept beside its selected
// inverse, or the inverse formed in its place): H (and its grounded copy
// while factorising), the adjacency and maps, the null basis and G U, the
// kept blocks of G, the factor (CHOLMOD's exact sizes from the analysis),
// the factorisation's largest update matrix, the selected inversion's
// dense workspaces on the given threads, and CHOLMOD's and the ordering's
// own workspaces.
Network::Peaks Network::peak_estimate(int threads) const {
  const cholmod_factor *l = factor_.get();
  const int64_t selinv_work = selected_inverse_workspace(l, threads);
  const int64_t hbytes = static_cast<int64_t>(hi_.size()) * 16 + dim_ * 8;
  const int64_t basis = 2 * dim_ * nnull_ * 8;
  const int64_t adjacency = static_cast<int64_t>(adj_.partner.size()) * 16 + n_ * 8;
  const int64_t kept = (n_ + static_cast<int64_t>(adj_.partner.size()) / 2) * d_ * d_ * 8 +
                       n_ * 16;
  const int64_t factor_work = static_cast<int64_t>(l->maxcsize) * 8 + nfree_ * 8 * 8;
  const int64_t maps = nfree_ * 16 + dim_ * 8;
  // The rigidity check's Lanczos basis, freed before the selected inversion.
  const int64_t rigidity = (std::max(kRigiditySteps, kRefineSteps) + 2) * dim_ * 8;
  const int64_t during = factor_bytes_ + std::max(factor_work + hbytes, rigidity);
  const int64_t probes = kProbes * dim_ * 8;  // kept for the residual check
  const int64_t lean_after = factor_bytes_ + selinv_work + probes;
  const int64_t fast_after = lean_after + static_cast<int64_t>(l->xsize) * 8;
  // The analysis's copies of the pattern and its per-row arrays, and the
  // fixed workspaces CHOLMOD and METIS take at any size (about 100 KiB
  // counted at 3 nodes: bench/memory_estimates.md).
  const int64_t ordering =
      static_cast<int64_t>(hi_.size()) * 16 + dim_ * 64 + (int64_t{128} << 10);
  const int64_t common = hbytes + basis + adjacency + kept + maps + ordering;
  // Factorising again beside the kept entries: the grounded copy of H,
  // CHOLMOD's permuted transpose of it, and the update matrices.
  const int64_t refactorising = factor_work + 2 * hbytes;
  return Peaks{with_slack(common + std::max(during, lean_after)),
               with_slack(common + std::max(during, fast_after)), common, during, refactorising};
}

int64_t Network::lanczos_bytes(int64_t k, int64_t width) const {
  const int64_t cap = std::max(lanczos_cap(dim_ - nnull_, k), width);
  // The basis (cap vectors), the block being made and one work vector; the
  // block solve (CHOLMOD's right-hand sides, solution and workspace); the
  // projected matrix, its copy turned into eigenvectors, and dsyev's
  // workspace (at most 66 per row with LAPACK's usual block of 64).
  return (cap + width + 1) * dim_ * 8 + solve_bytes(width) + 2 * cap * cap * 8 + 68 * cap * 8;
}

int64_t Network::modes_memory_bytes(int64_t k) const {
  return with_slack(shared_bytes_ +
                    std::max(factorising_bytes_, factor_bytes_ + lanczos_bytes(k)));
}

// Each thread of the selected inversion holds its own workspace: fewer
// threads there when all of them would not fit (the bits are the same for
// any count). The room the budget leaves goes to the inversion's
// workspaces (more large supernodes at once), up to what they can use.
Network::InversionPlan Network::plan_inversion(int threads, int64_t budget,
                                               std::optional<bool> keep) const {
  InversionPlan plan;
  plan.threads = threads;
  Peaks peaks = peak_estimate(1);
  for (; plan.threads > 1; --plan.threads) {
    const Peaks p = peak_estimate(plan.threads);
    if (p.lean <= budget) {
      peaks = p;
      break;
    }
  }
  plan.keep_factor = keep.value_or(peaks.fast <= budget);
  plan.peak = plan.keep_factor ? peaks.fast : peaks.lean;
  const cholmod_factor *analysed = factor_.get();
  const int64_t least = selected_inverse_workspace(analysed, plan.threads);
  const int64_t room = std::max<int64_t>(0, (budget - plan.peak) / 11 * 10);
  plan.workspace =
      std::min(selected_inverse_workspace_ceiling(analysed, plan.threads), least + room);
  plan.peak += (plan.workspace - least) / 10 * 11;
  return plan;
}

int64_t Network::library_bytes() const {
  const auto bytes = [](const auto &v) {
    return static_cast<int64_t>(v.capacity() * sizeof(v[0]));
  };
  return bytes(adj_.start) + bytes(adj_.partner) + bytes(adj_.spring) + bytes(grounded_nodes_) +
         bytes(grounded_coords_) + bytes(free_index_) + bytes(hp_) + bytes(hi_) + bytes(hx_) +
         bytes(u_) + bytes(w_) + bytes(m_) + bytes(position_) + bytes(col_super_) +
         bytes(probe_solves_) + bytes(g_diag_) + bytes(g_pair_) + bytes(upper_first_) +
         bytes(upper_offset_);
}

int64_t Network::refactorising_bytes() const {
  return factor_consumed_ ? with_slack(refactorising_bytes_) : 0;
}

int64_t Network::resident_bytes() const {
  cholmod_common *c = const_cast<CholmodCommon &>(common_).get();
  return library_bytes() + static_cast<int64_t>(c->memory_inuse);
}

// CHOLMOD counts what it allocates: memory_inuse now and memory_usage, the
// high-water mark since it was last set back to memory_inuse here. The
// high-water mark is held for a moment on top of the library's arrays (it
// happened beside them), then the call settles at what CHOLMOD still holds.
void Network::account() {
  Run &r = run();
  const int64_t library = library_bytes();
  if (library >= library_held_) r.hold(library - library_held_);
  else r.release(library_held_ - library);
  library_held_ = library;
  cholmod_common *c = common_.get();
  const auto high = static_cast<int64_t>(c->memory_usage);
  const auto inuse = static_cast<int64_t>(c->memory_inuse);
  r.hold(high - cholmod_held_);
  r.release(high - inuse);
  cholmod_held_ = inuse;
  c->memory_usage = c->memory_inuse;
}

}  // namespace tolvanex::models::sparse
