// A grounded, factored elastic network (ANM Hessian or GNM Kirchhoff
// matrix) and the entries of its pseudo-inverse. The mathematics is at the
// top of enm.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cholmod_holder.hpp"
#include "common/context.hpp"
#include "normal_modes/extreme_lanczos.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::sparse {

struct NetworkInput {
  int32_t model = 0;
  int64_t n = 0;
  const double *xyz = nullptr;
  int64_t npairs = 0;
  const int64_t *pair_i = nullptr;
  const int64_t *pair_j = nullptr;
  const double *spring = nullptr;  // NULL: pattern only (memory estimate)
  int32_t ordering = TVM_ORDERING_DEFAULT;
};

// d = x_i - x_j and s = (dx*dx + dy*dy) + dz*dz, contactDist's rounding.
inline double squared_distance(const double *xyz, int64_t i, int64_t j, double d[3]) {
  for (int a = 0; a < 3; ++a) d[a] = xyz[3 * i + a] - xyz[3 * j + a];
  return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

// The rigidity rule shared by both solvers (rigidity.cpp): an eigenvalue at
// most kZeroModeTolerance times the largest is a zero mode.
inline constexpr double kZeroModeTolerance = TVM_ZERO_MODE_TOLERANCE;
// The rigidity check's Lanczos runs and their stopping rules
// (normal_modes/extreme_lanczos.hpp).
using lanczos::kNearThreshold;
using lanczos::kRefineSteps;
using lanczos::kRigiditySteps;
// The lowest modes' block Lanczos: its block width (covers every
// multiplicity of an icosahedral assembly, 5 at most) and its basis cap.
inline constexpr int64_t kModesBlock = 6;
int64_t lanczos_cap(int64_t rank, int64_t k);
// The relative accuracy stated for a network of condition c:
// min(1, max(kAccuracyFloor, kAccuracyFactor * kUnitRoundoff * c)). The
// floor: a dense eigendecomposition's sums over every mode round at about
// 1e-13 even for a well-conditioned network of a few hundred nodes.
inline constexpr double kUnitRoundoff = 0x1.0p-52;
inline constexpr double kAccuracyFactor = 100.0;
inline constexpr double kAccuracyFloor = 1e-12;
double accuracy_bound(double condition);

// "node 3, 17, 40 (3 nodes)" with at most ten numbers, for refusals.
std::string list_nodes(const std::vector<int64_t> &nodes);

// Thrown for a network that is not rigid, with its loose nodes.
class NotRigid : public Error {
 public:
  NotRigid(std::vector<int64_t> loose, const char *message)
      : Error(TVM_NOT_RIGID, "%s", message), loose_(std::move(loose)) {}
  const std::vector<int64_t> &loose() const { return loose_; }

 private:
  std::vector<int64_t> loose_;
};

// Node adjacency from the pair list: partners ascending, with their springs.
struct Adjacency {
  std::vector<int64_t> start;    // n + 1
  std::vector<int64_t> partner;  // 2 npairs
  std::vector<double> spring;    // 2 npairs (0 when pattern only)
  bool has(int64_t i, int64_t j) const;
};

// What the analysis alone tells (tvm_enm_memory_estimate).
struct Symbolic {
  int64_t bytes = 0;            // the peak estimate
  int64_t factor_nonzeros = 0;  // entries of L
};

// The network keeps nothing of the call that made it but the kept-or-lean
// choice: every query runs on the Run of its own call, bound for the call's
// duration by a Network::Call (threads, budget, progress, statistics).
class Network {
 public:
  // symbolic_only: stop after the analysis and the peak estimate.
  Network(const NetworkInput &in, Run &run, bool symbolic_only = false);
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  // Only the analysis: the peak estimate, no numeric work.
  static Symbolic estimate(const NetworkInput &in, Run &run);

  // Binds a query's Run to the network for the query's duration: the
  // handle's resident memory counts as held by the call, and what CHOLMOD
  // and the library add is accounted on top.
  class Call {
   public:
    Call(Network &network, Run &run);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    ~Call();

   private:
    Network &network_;
  };

  int32_t model() const { return model_; }
  int64_t nodes() const { return n_; }
  int block() const { return d_; }
  int64_t null_dimension() const { return nnull_; }
  int32_t ordering() const { return ordering_; }
  int64_t factor_nonzeros() const { return factor_nonzeros_; }
  int64_t factor_bytes() const { return factor_bytes_; }
  int64_t memory_bytes() const { return memory_bytes_; }
  // The peak of the job that takes the k lowest modes and nothing else: the
  // factorisation, then the factor beside the Lanczos basis.
  int64_t modes_memory_bytes(int64_t k) const;
  // The block Lanczos basis, its block solves and its projected eigenproblem.
  int64_t lanczos_bytes(int64_t k, int64_t width = kModesBlock) const;
  const std::vector<int64_t> &grounded_nodes() const { return grounded_nodes_; }

  void fluctuations(double *out);
  void diagonal_blocks(double *out);
  void pair_blocks(int64_t npairs, const int64_t *pi, const int64_t *pj, double *out);
  void chosen_block(int64_t m, const int64_t *nodes, double *out);
  void lowest_modes(int64_t k, double tolerance, double *values, double *vectors);
  double residual();
  // The extreme eigenvalues the rigidity check measured: the largest of H
  // and the lowest on the complement of the rigid motions.
  double lambda_max() const { return lambda_max_; }
  double lambda_min() const { return lambda_min_; }
  int64_t rigidity_steps() const { return rigidity_steps_; }
  static constexpr int64_t kProbes = 4;  // the residual check's probe vectors

 private:
  void build_structure(const NetworkInput &in, bool pattern_only);
  void choose_grounding(const double *xyz);
  void build_null_basis(const double *xyz);
  void assemble(const double *xyz);
  SparseHolder grounded_matrix(bool with_values);
  void analyse(cholmod_sparse *a, int32_t ordering);
  struct Peaks {
    int64_t lean, fast;
    int64_t shared, factorising;  // without slack: beside everything, and while factoring
    int64_t refactorising;        // without slack: what factorising again adds
  };
  Peaks peak_estimate(int threads) const;
  // The selected inversion's threads and workspace budget for a call on
  // `threads` threads within `budget` bytes (physical memory when the
  // context sets no limit), and the peak that plan gives.
  // keep: the kept-or-lean choice already made (nullopt: make it, keeping
  // the factor when both fit).
  struct InversionPlan {
    int threads = 1;
    int64_t workspace = 0;
    int64_t peak = 0;
    bool keep_factor = false;
  };
  InversionPlan plan_inversion(int threads, int64_t budget, std::optional<bool> keep) const;
  int64_t inversion_room() const;  // the bound call's budget, or physical memory
  // The bound call's Run (a Network method called outside a Call is a fault).
  Run &run() const;
  // Folds what the network and CHOLMOD hold now, and CHOLMOD's high-water
  // mark since the last look, into the bound call's peak.
  void account();
  int64_t library_bytes() const;  // the network's own resident arrays
  int64_t resident_bytes() const;  // those and what CHOLMOD holds now
  // What a solve adds when a lean inversion consumed the factor (0
  // otherwise): factorising again, the grounded copy of H, CHOLMOD's
  // permuted transpose of it and the update matrices.
  int64_t refactorising_bytes() const;
  // CHOLMOD's memory for a solve of ncols columns: the right-hand sides, the
  // solution and the supernodal solve's two workspaces.
  int64_t solve_bytes(int64_t ncols) const { return 4 * ncols * nfree_ * 8; }
  void factorise(cholmod_sparse *a);
  void check_rigidity();
  void solve_null_basis();
  void ensure_selected_inverse();
  void ensure_factor();
  void report(const char *stage, double done, double total);

  // G (the zero-padded inverse of the grounded matrix) at full coordinates
  // p, q from the selected inverse z (the factor's layout): 0 when either is
  // grounded; (p, q) must be on the factor's pattern.
  double grounded_inverse(const double *z, int64_t p, int64_t q) const;
  // G's d x d block of nodes i, j (one node or a spring) from the kept
  // entries.
  void kept_block(int64_t i, int64_t j, double *g) const;
  // H^+ block of nodes i, j (d x d, column-major) from the G block.
  void project_block(int64_t i, int64_t j, const double *g, double *out) const;
  // y = G x for full-length vectors (ncols columns, leading dimension dim).
  void apply_grounded_inverse(const double *x, double *y, int64_t ncols);
  void project(double *x) const;  // x -= U (U^T x)
  void probe(int64_t t, double *x) const;  // the residual check's t-th probe, P x_t
  std::vector<double> solve_probes();      // G P x_t, t = 0..kProbes-1
  void apply_matrix(const double *x, double *y) const;  // y = H x

  int32_t model_ = 0;
  int64_t n_ = 0;
  int d_ = 1;
  int64_t dim_ = 0;
  int64_t nnull_ = 0;
  Run *run_ = nullptr;  // the call in progress
  // What the bound call has been told the network holds (its own arrays and
  // CHOLMOD's memory in use).
  int64_t library_held_ = 0, cholmod_held_ = 0;
  int32_t ordering_ = 0;
  int64_t factor_nonzeros_ = 0;
  int64_t factor_bytes_ = 0;
  int64_t memory_bytes_ = 0;
  double lambda_max_ = 0, lambda_min_ = 0;
  int64_t rigidity_steps_ = 0;
  int64_t shared_bytes_ = 0, factorising_bytes_ = 0, refactorising_bytes_ = 0;

  Adjacency adj_;
  std::vector<int64_t> grounded_nodes_;
  std::vector<int64_t> grounded_coords_;  // ascending
  std::vector<int64_t> free_index_;       // dim: -1 when grounded
  int64_t nfree_ = 0;

  // H, upper triangle with the diagonal, compressed by column (full order).
  std::vector<int64_t> hp_, hi_;
  std::vector<double> hx_;

  std::vector<double> u_;  // dim x nnull, orthonormal null basis
  std::vector<double> w_;  // dim x nnull, G U
  std::vector<double> m_;  // nnull x nnull, U^T G U

  CholmodCommon common_;
  FactorHolder factor_;
  std::vector<int64_t> position_;   // free index -> column of the factor
  std::vector<int64_t> col_super_;  // factor column -> supernode
  // Fast: the selected inverse is formed beside the factor, which stays for
  // solves. Lean: it is formed in the factor's place, and a later solve
  // factorises again.
  bool keep_factor_ = true;
  bool factor_consumed_ = false;
  // G P x_t of the residual's probes, solved before a lean inversion
  // consumes the factor (empty otherwise).
  std::vector<double> probe_solves_;
  // G's entries the queries use, kept once the selected inverse is formed:
  // each node's d x d block, and the block (i, j) of each spring i < j in
  // adjacency order (node i's partners above i from upper_first_[i] on).
  bool have_blocks_ = false;
  std::vector<double> g_diag_, g_pair_;
  std::vector<int64_t> upper_first_, upper_offset_;
};

}  // namespace tolvanex::models::sparse
