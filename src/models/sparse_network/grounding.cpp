// The grounded coordinates (which rows and columns of H are removed so that
// the rest is positive definite) and the orthonormal basis U of the null
// space the results are projected off. (Why this works: enm.cpp.)
#include <algorithm>
#include <cmath>

#include "enm.hpp"

namespace tolvanex::models::sparse {

// ANM: a = the node farthest from the centroid, b = the node farthest from
// a, c = the node farthest from the line ab (lowest number on ties), so the
// fixed coordinates span a large triangle and U_S is well conditioned. All
// of a; the two coordinates of b across the axis along which b - a is
// longest; the coordinate of c along which a rotation about ab moves it
// most. GNM: the node nearest the centroid (the one with the smallest
// largest effective resistance to the rest, roughly).
void Network::choose_grounding(const double *xyz) {
  double centre[3] = {0, 0, 0};
  for (int64_t i = 0; i < n_; ++i)
    for (int a = 0; a < 3; ++a) centre[a] += xyz[3 * i + a];
  for (double &c : centre) c /= static_cast<double>(n_);
  auto distance_to = [&](const double *p, int64_t i) {
    const double dx = xyz[3 * i] - p[0], dy = xyz[3 * i + 1] - p[1], dz = xyz[3 * i + 2] - p[2];
    return (dx * dx + dy * dy) + dz * dz;
  };
  auto argbest = [&](auto &&score, bool largest) {
    int64_t best = 0;
    double value = score(0);
    for (int64_t i = 1; i < n_; ++i) {
      const double v = score(i);
      if (largest ? v > value : v < value) {
        best = i;
        value = v;
      }
    }
    return best;
  };
  grounded_coords_.clear();
  grounded_nodes_.clear();
  if (model_ == TVM_ENM_GNM) {
    const int64_t g = argbest([&](int64_t i) { return distance_to(centre, i); }, false);
    grounded_nodes_ = {g};
    grounded_coords_ = {g};
  } else {
    const int64_t a = argbest([&](int64_t i) { return distance_to(centre, i); }, true);
    const int64_t b = argbest([&](int64_t i) { return distance_to(xyz + 3 * a, i); }, true);
    double u[3];
    for (int t = 0; t < 3; ++t) u[t] = xyz[3 * b + t] - xyz[3 * a + t];
    const double ulen = std::sqrt((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2]);
    if (!(ulen > 0)) throw NotRigid({}, "not rigid: every node is at the same place");
    for (double &t : u) t /= ulen;
    auto across = [&](int64_t i, double out[3]) {  // u x (x_i - x_a)
      double q[3];
      for (int t = 0; t < 3; ++t) q[t] = xyz[3 * i + t] - xyz[3 * a + t];
      out[0] = u[1] * q[2] - u[2] * q[1];
      out[1] = u[2] * q[0] - u[0] * q[2];
      out[2] = u[0] * q[1] - u[1] * q[0];
    };
    const int64_t c = argbest(
        [&](int64_t i) {
          double w[3];
          across(i, w);
          return (w[0] * w[0] + w[1] * w[1]) + w[2] * w[2];
        },
        true);
    double w[3];
    across(c, w);
    const double wlen = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
    if (!(wlen > 1e-9 * ulen))
      throw NotRigid({}, "not rigid: every node lies on one line (a free rotation about it)");
    int along = 0;
    for (int t = 1; t < 3; ++t)
      if (std::fabs(u[t]) > std::fabs(u[along])) along = t;
    int moves = 0;
    for (int t = 1; t < 3; ++t)
      if (std::fabs(w[t]) > std::fabs(w[moves])) moves = t;
    grounded_nodes_ = {a, b, c};
    for (int t = 0; t < 3; ++t) grounded_coords_.push_back(3 * a + t);
    for (int t = 0; t < 3; ++t)
      if (t != along) grounded_coords_.push_back(3 * b + t);
    grounded_coords_.push_back(3 * c + moves);
    std::sort(grounded_coords_.begin(), grounded_coords_.end());
  }
  free_index_.assign(static_cast<size_t>(dim_), 0);
  for (int64_t g : grounded_coords_) free_index_[g] = -1;
  nfree_ = 0;
  for (int64_t p = 0; p < dim_; ++p)
    if (free_index_[p] == 0) free_index_[p] = nfree_++;
    else free_index_[p] = -1;
}

// U: ANM translations (1/sqrt(n) on one axis) then rotations about the
// centroid e_k x (x_i - centre), orthonormalised by modified Gram-Schmidt
// applied twice, in column order; GNM the constant vector 1/sqrt(n).
void Network::build_null_basis(const double *xyz) {
  u_.assign(static_cast<size_t>(dim_ * nnull_), 0.0);
  const double t = 1.0 / std::sqrt(static_cast<double>(n_));
  if (model_ == TVM_ENM_GNM) {
    for (int64_t i = 0; i < n_; ++i) u_[i] = t;
    return;
  }
  double centre[3] = {0, 0, 0};
  for (int64_t i = 0; i < n_; ++i)
    for (int a = 0; a < 3; ++a) centre[a] += xyz[3 * i + a];
  for (double &c : centre) c /= static_cast<double>(n_);
  for (int a = 0; a < 3; ++a)
    for (int64_t i = 0; i < n_; ++i) u_[a * dim_ + 3 * i + a] = t;
  for (int64_t i = 0; i < n_; ++i) {
    const double qx = xyz[3 * i] - centre[0], qy = xyz[3 * i + 1] - centre[1],
                 qz = xyz[3 * i + 2] - centre[2];
    double *rx = &u_[3 * dim_ + 3 * i], *ry = &u_[4 * dim_ + 3 * i], *rz = &u_[5 * dim_ + 3 * i];
    rx[0] = 0, rx[1] = -qz, rx[2] = qy;
    ry[0] = qz, ry[1] = 0, ry[2] = -qx;
    rz[0] = -qy, rz[1] = qx, rz[2] = 0;
  }
  for (int64_t c = 3; c < 6; ++c) {
    double *v = &u_[c * dim_];
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t b = 0; b < c; ++b) {
        const double *w = &u_[b * dim_];
        double dot = 0;
        for (int64_t p = 0; p < dim_; ++p) dot += w[p] * v[p];
        for (int64_t p = 0; p < dim_; ++p) v[p] -= dot * w[p];
      }
    double norm = 0;
    for (int64_t p = 0; p < dim_; ++p) norm += v[p] * v[p];
    norm = std::sqrt(norm);
    if (!(norm > 0)) throw NotRigid({}, "not rigid: every node lies on one line");
    for (int64_t p = 0; p < dim_; ++p) v[p] /= norm;
  }
}

}  // namespace tolvanex::models::sparse
