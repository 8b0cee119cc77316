// Selected inversion of a supernodal Cholesky factor.
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tolvanex::models::sparse {

// The entries of Z = (L L^T)^{-1} on the pattern of the supernodal factor L,
// in L's own layout (L->x's positions; each supernode's diagonal block is
// stored whole, both triangles). threads >= 1; the result's bits do not
// depend on it. tick() is called on the calling thread between supernodes
// (it may throw to stop).
std::vector<double> selected_inverse(const cholmod_factor *l, int threads,
                                     const std::function<void(double, double)> &tick);

}  // namespace tolvanex::models::sparse
