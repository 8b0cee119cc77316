// The nodes a free motion moves: a network in one piece with more zero
// modes than its rigid motions has a hinge, or nodes nearly on a line or in
// a plane; the refusal names the nodes those extra zero modes move most.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/context.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

using Basis = std::vector<std::vector<double>>;

// The rigid motions of n nodes: the GNM's constant, the ANM's three
// translations and three rotations about the centroid.
Basis rigid_motions(int32_t model, int64_t n, const double *xyz) {
  if (model == TVM_ENM_GNM) return Basis(1, std::vector<double>(n, 1.0));
  double centre[3] = {0.0, 0.0, 0.0};
  for (int64_t k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) centre[c] += xyz[3 * k + c];
  for (double &c : centre) c /= static_cast<double>(n);
  Basis basis(6, std::vector<double>(3 * n, 0.0));
  for (int64_t k = 0; k < n; ++k) {
    const double q[3] = {xyz[3 * k] - centre[0], xyz[3 * k + 1] - centre[1],
                         xyz[3 * k + 2] - centre[2]};
    for (int c = 0; c < 3; ++c) basis[c][3 * k + c] = 1.0;
    basis[3][3 * k + 1] = -q[2], basis[3][3 * k + 2] = q[1];
    basis[4][3 * k] = q[2], basis[4][3 * k + 2] = -q[0];
    basis[5][3 * k] = -q[1], basis[5][3 * k + 1] = q[0];
  }
  return basis;
}

double dot(const std::vector<double> &a, const double *b) {
  double s = 0.0;
  for (size_t r = 0; r < a.size(); ++r) s += a[r] * b[r];
  return s;
}

// Modified Gram-Schmidt, twice: an orthonormal basis of the rigid motions
// (a direction that vanishes, nodes on a line, is dropped).
Basis orthonormal(Basis basis) {
  Basis kept;
  for (auto &v : basis) {
    const double before = std::sqrt(dot(v, v.data()));
    for (int pass = 0; pass < 2; ++pass)
      for (const auto &u : kept) {
        const double along = dot(u, v.data());
        for (size_t r = 0; r < v.size(); ++r) v[r] -= along * u[r];
      }
    const double length = std::sqrt(dot(v, v.data()));
    if (!(length > 1e-12 * before)) continue;
    for (double &x : v) x /= length;
    kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

extern "C" int tvm_enm_free_motion_nodes(int32_t model, int64_t n, const double *xyz,
                                         int64_t count, const double *vectors, int64_t *nodes,
                                         int64_t *moved, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (model != TVM_ENM_ANM && model != TVM_ENM_GNM)
      throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM or TVM_ENM_GNM is expected, got %d", model);
    if (n < 1 || count < 1 || xyz == nullptr || vectors == nullptr || nodes == nullptr ||
        moved == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "n, count: nodes and at least 1 zero mode are expected");
    const int64_t d = model == TVM_ENM_ANM ? 3 : 1, order = d * n;
    run.hold(8 * 8 * order);
    const auto basis = enm::orthonormal(enm::rigid_motions(model, n, xyz));
    std::vector<double> amplitude(static_cast<size_t>(n), 0.0), free(order);
    for (int64_t m = 0; m < count; ++m) {
      const double *z = vectors + m * order;
      std::copy(z, z + order, free.begin());
      for (const auto &u : basis) {
        const double along = enm::dot(u, z);
        for (int64_t r = 0; r < order; ++r) free[r] -= along * u[r];
      }
      for (int64_t r = 0; r < order; ++r) amplitude[r / d] += free[r] * free[r];
    }
    const double top = *std::max_element(amplitude.begin(), amplitude.end());
    int64_t found = 0;
    for (int64_t k = 0; k < n; ++k)
      if (amplitude[k] >= 0.25 * top) nodes[found++] = k;
    *moved = found;
    run.release(8 * 8 * order);
  });
}
