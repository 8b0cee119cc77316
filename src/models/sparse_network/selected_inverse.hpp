// Selected inversion of a supernodal Cholesky factor.
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tolvanex::models::sparse {

// The entries of Z = (L L^T)^{-1} on the pattern of the supernodal factor L,
// in L's own layout (L->x's positions; each supernode's diagonal block is
// stored whole, both triangles), written to z (l->xsize doubles). z may be
// l->x itself: the recurrence reads a supernode's factor block before it
// writes the block's Z, and later supernodes read only finished Z blocks, so
// the inversion can run in place (the factor is then consumed). threads >=
// 1; the result's bits do not depend on it. workspace_budget bounds the dense
// workspaces of all threads together (bytes, at least
// selected_inverse_workspace(l, threads); 0 = no bound). tick() is called on
// the calling thread between supernodes (it may throw to stop).
void selected_inverse(const cholmod_factor *l, double *z, int threads, int64_t workspace_budget,
                      const std::function<void(double, double)> &tick);

// The same with the size above which a supernode's workspace counts as
// large (released after use, started only within the budget) given.
void selected_inverse(const cholmod_factor *l, double *z, int threads, int64_t workspace_budget,
                      int64_t small_workspace, const std::function<void(double, double)> &tick);

// The least workspace budget for `threads` threads, bytes.
int64_t selected_inverse_workspace(const cholmod_factor *l, int threads);

// The most workspace any budget lets `threads` threads use, bytes.
int64_t selected_inverse_workspace_ceiling(const cholmod_factor *l, int threads);

// Convenience for tests: the selected inverse in a new array.
inline std::vector<double> selected_inverse(const cholmod_factor *l, int threads,
                                            const std::function<void(double, double)> &tick) {
  std::vector<double> z(l->xsize, 0.0);
  selected_inverse(l, z.data(), threads, 0, tick);
  return z;
}

}  // namespace tolvanex::models::sparse
