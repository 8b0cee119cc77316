// Sparse elastic networks: assembly, grounding, factorisation and the
// entries of the pseudo-inverse.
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

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

#include "blas.hpp"
#include "common/size_format.hpp"
#include "selected_inverse.hpp"

namespace tolvanex::models::sparse {
namespace {

long long ll(int64_t v) { return static_cast<long long>(v); }

double squared_distance(const double *xyz, int64_t i, int64_t j, double d[3]) {
  for (int a = 0; a < 3; ++a) d[a] = xyz[3 * i + a] - xyz[3 * j + a];
  return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

// Connected pieces of the graph of springs with k > 0 (all given pairs when
// pattern only): a piece number per node, pieces numbered by lowest node.
int64_t find_pieces(const Adjacency &adj, int64_t n, bool pattern_only,
                    std::vector<int64_t> &piece) {
  piece.assign(static_cast<size_t>(n), -1);
  std::vector<int64_t> stack;
  int64_t count = 0;
  for (int64_t s = 0; s < n; ++s) {
    if (piece[s] >= 0) continue;
    piece[s] = count;
    stack.push_back(s);
    while (!stack.empty()) {
      const int64_t v = stack.back();
      stack.pop_back();
      for (int64_t e = adj.start[v]; e < adj.start[v + 1]; ++e) {
        if (!pattern_only && !(adj.spring[e] > 0)) continue;
        const int64_t w = adj.partner[e];
        if (piece[w] < 0) {
          piece[w] = count;
          stack.push_back(w);
        }
      }
    }
    ++count;
  }
  return count;
}

}  // namespace

std::string list_nodes(const std::vector<int64_t> &nodes) {
  std::string s = nodes.size() == 1 ? "node " : "nodes ";
  for (size_t k = 0; k < nodes.size() && k < 10; ++k) {
    if (k > 0) s += ", ";
    s += std::to_string(nodes[k]);
  }
  if (nodes.size() > 10) s += ", ...";
  s += " (" + std::to_string(nodes.size()) + (nodes.size() == 1 ? " node)" : " nodes)");
  return s;
}

bool Adjacency::has(int64_t i, int64_t j) const {
  const auto first = partner.begin() + start[i], last = partner.begin() + start[i + 1];
  return std::binary_search(first, last, j);
}

void Network::report(const char *stage, double done, double total) {
  if (progress_ != nullptr && progress_(stage, done, total, progress_user_) != 0)
    throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", stage);
}

// Validates the arguments, builds the adjacency and makes the structural
// rigidity checks (pieces; ANM: three springs per node).
void Network::build_structure(const NetworkInput &in, bool pattern_only) {
  model_ = in.model;
  if (model_ != TVM_ENM_ANM && model_ != TVM_ENM_GNM)
    throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM (1) or TVM_ENM_GNM (2) is expected, got %d",
                model_);
  d_ = model_ == TVM_ENM_ANM ? 3 : 1;
  nnull_ = model_ == TVM_ENM_ANM ? 6 : 1;
  n_ = in.n;
  const int64_t least = model_ == TVM_ENM_ANM ? 3 : 2;
  if (n_ < least)
    throw Error(TVM_BAD_ARGUMENT, "n: at least %lld nodes are expected, got %lld", ll(least),
                ll(n_));
  if (n_ > (int64_t{1} << 40)) throw Error(TVM_BAD_ARGUMENT, "n: %lld nodes is too many", ll(n_));
  dim_ = d_ * n_;
  if (in.xyz == nullptr) throw Error(TVM_BAD_ARGUMENT, "xyz: NULL coordinates");
  for (int64_t i = 0; i < n_; ++i)
    for (int a = 0; a < 3; ++a)
      if (!std::isfinite(in.xyz[3 * i + a]))
        throw Error(TVM_BAD_ARGUMENT, "xyz: node %lld has a non-finite coordinate", ll(i));
  if (in.npairs < 0)
    throw Error(TVM_BAD_ARGUMENT, "npairs: a count >= 0 is expected, got %lld", ll(in.npairs));
  if (in.npairs > 0 && (in.pair_i == nullptr || in.pair_j == nullptr))
    throw Error(TVM_BAD_ARGUMENT, "pair_i, pair_j: NULL pair lists");
  if (!pattern_only && in.npairs > 0 && in.spring == nullptr)
    throw Error(TVM_BAD_ARGUMENT, "spring: NULL spring constants");
  for (int64_t p = 0; p < in.npairs; ++p) {
    const int64_t i = in.pair_i[p], j = in.pair_j[p];
    if (i < 0 || i >= n_ || j < 0 || j >= n_)
      throw Error(TVM_BAD_ARGUMENT, "pair %lld: nodes (%lld, %lld) outside 0..%lld", ll(p), ll(i),
                  ll(j), ll(n_ - 1));
    if (i == j) throw Error(TVM_BAD_ARGUMENT, "pair %lld: node %lld with itself", ll(p), ll(i));
    if (!pattern_only && !(std::isfinite(in.spring[p]) && in.spring[p] >= 0))
      throw Error(TVM_BAD_ARGUMENT, "spring: pair %lld has %g, a finite constant >= 0 is expected",
                  ll(p), in.spring[p]);
    if (model_ == TVM_ENM_ANM) {
      double d[3];
      if (squared_distance(in.xyz, i, j, d) == 0)
        throw Error(TVM_BAD_ARGUMENT, "pair %lld: nodes %lld and %lld coincide", ll(p), ll(i),
                    ll(j));
    }
  }
  adj_.start.assign(static_cast<size_t>(n_ + 1), 0);
  for (int64_t p = 0; p < in.npairs; ++p) {
    ++adj_.start[in.pair_i[p] + 1];
    ++adj_.start[in.pair_j[p] + 1];
  }
  for (int64_t i = 0; i < n_; ++i) adj_.start[i + 1] += adj_.start[i];
  adj_.partner.resize(static_cast<size_t>(2 * in.npairs));
  adj_.spring.assign(static_cast<size_t>(2 * in.npairs), 0.0);
  {
    std::vector<int64_t> fill(adj_.start.begin(), adj_.start.end() - 1);
    std::vector<int64_t> at(static_cast<size_t>(2 * in.npairs));
    for (int64_t p = 0; p < in.npairs; ++p) {
      const int64_t i = in.pair_i[p], j = in.pair_j[p];
      const double k = pattern_only ? 1.0 : in.spring[p];
      adj_.partner[fill[i]] = j;
      adj_.spring[fill[i]++] = k;
      adj_.partner[fill[j]] = i;
      adj_.spring[fill[j]++] = k;
    }
    // Sort each node's partners (with their springs) by node number.
    std::vector<std::pair<int64_t, double>> row;
    for (int64_t i = 0; i < n_; ++i) {
      row.clear();
      for (int64_t e = adj_.start[i]; e < adj_.start[i + 1]; ++e)
        row.emplace_back(adj_.partner[e], adj_.spring[e]);
      std::sort(row.begin(), row.end(),
                [](const auto &x, const auto &y) { return x.first < y.first; });
      for (size_t t = 0; t < row.size(); ++t) {
        if (t > 0 && row[t].first == row[t - 1].first)
          throw Error(TVM_BAD_ARGUMENT, "pair_i, pair_j: the pair (%lld, %lld) is given twice",
                      ll(std::min(i, row[t].first)), ll(std::max(i, row[t].first)));
        adj_.partner[adj_.start[i] + t] = row[t].first;
        adj_.spring[adj_.start[i] + t] = row[t].second;
      }
    }
  }
  // Pieces: every node outside the largest piece is loose.
  std::vector<int64_t> piece;
  const int64_t pieces = find_pieces(adj_, n_, pattern_only, piece);
  if (pieces > 1) {
    std::vector<int64_t> size(static_cast<size_t>(pieces), 0);
    for (int64_t i = 0; i < n_; ++i) ++size[piece[i]];
    const int64_t largest = std::max_element(size.begin(), size.end()) - size.begin();
    std::vector<int64_t> loose;
    for (int64_t i = 0; i < n_; ++i)
      if (piece[i] != largest) loose.push_back(i);
    char text[TVM_MESSAGE_SIZE];
    std::snprintf(text, sizeof text,
                  "the network falls into %lld pieces; the largest has %lld of %lld nodes, "
                  "outside it: %s",
                  ll(pieces), ll(size[largest]), ll(n_), list_nodes(loose).c_str());
    throw NotRigid(std::move(loose), text);
  }
  if (model_ == TVM_ENM_ANM) {
    std::vector<int64_t> loose;
    for (int64_t i = 0; i < n_; ++i) {
      int64_t springs = 0;
      for (int64_t e = adj_.start[i]; e < adj_.start[i + 1]; ++e)
        if (pattern_only || adj_.spring[e] > 0) ++springs;
      if (springs < 3) loose.push_back(i);
    }
    if (!loose.empty()) {
      char text[TVM_MESSAGE_SIZE];
      std::snprintf(text, sizeof text, "not rigid: fewer than three springs hold %s",
                    list_nodes(loose).c_str());
      throw NotRigid(std::move(loose), text);
    }
  }
}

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

// H's upper triangle by column. ANM column 3j+b: rows 3i+a of the partners
// i < j in ascending order, then the diagonal block's rows 3j..3j+b.
// Off-diagonal ((-k*d_a)*d_b)/s with d = x_i - x_j (i < j); diagonal (a <=
// b) the sum of ((k*d_a)*d_b)/s over the partners in ascending order: the
// roundings of buildHess on the upper triangle.
void Network::assemble(const double *xyz) {
  hp_.assign(static_cast<size_t>(dim_ + 1), 0);
  int64_t count = 0;
  for (int64_t j = 0; j < n_; ++j) {
    int64_t lower = 0;
    for (int64_t e = adj_.start[j]; e < adj_.start[j + 1] && adj_.partner[e] < j; ++e) ++lower;
    for (int b = 0; b < d_; ++b) {
      count += lower * d_ + (b + 1);
      hp_[d_ * j + b + 1] = count;
    }
  }
  hi_.resize(static_cast<size_t>(count));
  hx_.resize(static_cast<size_t>(count));
  for (int64_t j = 0; j < n_; ++j) {
    if (model_ == TVM_ENM_GNM) {
      int64_t at = hp_[j];
      double diagonal = 0;
      for (int64_t e = adj_.start[j]; e < adj_.start[j + 1]; ++e) {
        const int64_t i = adj_.partner[e];
        const double k = adj_.spring[e];
        diagonal += k;
        if (i < j) {
          hi_[at] = i;
          hx_[at++] = -k;
        }
      }
      hi_[at] = j;
      hx_[at] = diagonal;
      continue;
    }
    double diagonal[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int64_t at[3] = {hp_[3 * j], hp_[3 * j + 1], hp_[3 * j + 2]};
    for (int64_t e = adj_.start[j]; e < adj_.start[j + 1]; ++e) {
      const int64_t i = adj_.partner[e];
      const double k = adj_.spring[e];
      double d[3];
      const double s = i < j ? squared_distance(xyz, i, j, d) : squared_distance(xyz, j, i, d);
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a <= b; ++a) diagonal[a + 3 * b] += ((k * d[a]) * d[b]) / s;
      if (i < j)
        for (int b = 0; b < 3; ++b)
          for (int a = 0; a < 3; ++a) {
            hi_[at[b]] = 3 * i + a;
            hx_[at[b]++] = ((-k * d[a]) * d[b]) / s;
          }
    }
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a) {
        hi_[at[b]] = 3 * j + a;
        hx_[at[b]++] = diagonal[a + 3 * b];
      }
  }
}

// H_FF as a CHOLMOD upper-triangular matrix (rows ascending). Pattern only
// when the values are not needed (the analysis).
SparseHolder Network::grounded_matrix(bool with_values) {
  int64_t nz = 0;
  for (int64_t q = 0; q < dim_; ++q) {
    if (free_index_[q] < 0) continue;
    for (int64_t e = hp_[q]; e < hp_[q + 1]; ++e)
      if (free_index_[hi_[e]] >= 0) ++nz;
  }
  SparseHolder a(cholmod_l_allocate_sparse(static_cast<size_t>(nfree_), static_cast<size_t>(nfree_),
                                           static_cast<size_t>(nz), 1, 1, 1,
                                           with_values ? CHOLMOD_REAL : CHOLMOD_PATTERN,
                                           common_.get()),
                 &common_);
  common_.check("allocating the grounded matrix");
  if (!a) throw Error(TVM_OUT_OF_MEMORY, "out of memory (the grounded matrix)");
  auto *ap = static_cast<int64_t *>(a->p);
  auto *ai = static_cast<int64_t *>(a->i);
  auto *ax = static_cast<double *>(a->x);
  int64_t at = 0;
  ap[0] = 0;
  for (int64_t q = 0; q < dim_; ++q) {
    const int64_t fq = free_index_[q];
    if (fq < 0) continue;
    for (int64_t e = hp_[q]; e < hp_[q + 1]; ++e) {
      const int64_t fr = free_index_[hi_[e]];
      if (fr < 0) continue;
      ai[at] = fr;
      if (with_values) ax[at] = hx_[e];
      ++at;
    }
    ap[fq + 1] = at;
  }
  return a;
}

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
  return Peaks{with_slack(common + std::max(during, lean_after)),
               with_slack(common + std::max(during, fast_after)), common, during};
}

int64_t Network::lanczos_bytes(int64_t k) const {
  const int64_t rank = dim_ - nnull_;
  const int64_t cap = std::min(rank, std::max(4 * k, k + 300));
  // The basis (one vector a step), the step's work vectors, and the
  // tridiagonal eigenproblem's vectors (dstev on at most cap steps).
  return (cap + 4) * dim_ * 8 + cap * cap * 8 + 4 * cap * 8;
}

int64_t Network::modes_memory_bytes(int64_t k) const {
  return with_slack(shared_bytes_ +
                    std::max(factorising_bytes_, factor_bytes_ + lanczos_bytes(k)));
}

// The machine's physical memory in bytes (the largest int64 when unknown).
static int64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(static_cast<double>(pages) * static_cast<double>(page));
}

// The memory a job may use when the caller sets no limit: most of the
// machine's physical memory.
static int64_t physical_budget() {
  const int64_t total = physical_memory();
  return total == std::numeric_limits<int64_t>::max() ? total : total / 10 * 8;
}

// Forms the factor again after a lean selected inversion consumed it.
void Network::ensure_factor() {
  if (!factor_consumed_) return;
  report("refactorising", 0, 1);
  SparseHolder a = grounded_matrix(true);
  factorise(a.get());
  factor_consumed_ = false;
}

void Network::factorise(cholmod_sparse *a) {
  report("factorising", 0, 1);
  {
    // CHOLMOD's supernodal factorisation is sequential apart from BLAS, and
    // OpenBLAS's threaded dpotrf/dsyrk/dgemm round differently for
    // different thread counts: one BLAS thread keeps the factor's bits
    // fixed.
    BlasThreads blas(1);
    cholmod_l_factorize(a, factor_.get(), common_.get());
  }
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
  BlasThreads blas(1);  // a solve's bits must not follow OpenBLAS's thread count either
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

Network::Network(const NetworkInput &in, bool symbolic_only)
    : threads_(in.threads),
      selinv_threads_(in.threads),
      memory_limit_(in.memory_limit),
      progress_(in.progress),
      progress_user_(in.progress_user) {
  report("assembling", 0, 1);
  build_structure(in, symbolic_only);
  choose_grounding(in.xyz);
  if (!symbolic_only) build_null_basis(in.xyz);
  assemble(in.xyz);
  report("ordering", 0, 1);
  {
    SparseHolder a = grounded_matrix(!symbolic_only);
    analyse(a.get(), in.ordering);
    Peaks peaks = peak_estimate(1);
    memory_bytes_ = peaks.lean;
    shared_bytes_ = peaks.shared;
    factorising_bytes_ = peaks.factorising;
    if (symbolic_only) return;
    if (memory_limit_ > 0 && peaks.lean > memory_limit_)
      throw Error(TVM_TOO_LARGE,
                  "the network needs about %lld bytes (%s; factor %lld entries), over the "
                  "limit of %lld bytes (%s)",
                  ll(peaks.lean), format_size(static_cast<double>(peaks.lean)).c_str(),
                  ll(factor_nonzeros_), ll(memory_limit_),
                  format_size(static_cast<double>(memory_limit_)).c_str());
    // Without a limit, a job larger than the machine is refused too: it
    // could only end in the system's out-of-memory killer.
    if (memory_limit_ == 0 && peaks.lean > physical_memory())
      throw Error(TVM_TOO_LARGE,
                  "the network needs about %lld bytes (%s; factor %lld entries), more than "
                  "this machine's %lld bytes (%s) of memory",
                  ll(peaks.lean), format_size(static_cast<double>(peaks.lean)).c_str(),
                  ll(factor_nonzeros_), ll(physical_memory()),
                  format_size(static_cast<double>(physical_memory())).c_str());
    // Each thread of the selected inversion holds its own workspace: use
    // fewer threads there when all of them would not fit (the bits are the
    // same for any count).
    const int64_t budget = memory_limit_ > 0 ? memory_limit_ : physical_budget();
    for (; selinv_threads_ > 1; --selinv_threads_) {
      const Peaks p = peak_estimate(selinv_threads_);
      if (p.lean <= budget) {
        peaks = p;
        break;
      }
    }
    keep_factor_ = peaks.fast <= budget;
    memory_bytes_ = keep_factor_ ? peaks.fast : peaks.lean;
    // The room left in the budget goes to the selected inversion's
    // workspaces (more large supernodes at once), up to what they can use.
    const cholmod_factor *analysed = factor_.get();
    const int64_t least = selected_inverse_workspace(analysed, selinv_threads_);
    const int64_t room = std::max<int64_t>(0, (budget - memory_bytes_) / 11 * 10);
    workspace_budget_ = std::min(selected_inverse_workspace_ceiling(analysed, selinv_threads_),
                                 least + room);
    memory_bytes_ += (workspace_budget_ - least) / 10 * 11;
    factorise(a.get());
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
}

Symbolic Network::estimate(const NetworkInput &in) {
  NetworkInput pattern = in;
  pattern.spring = nullptr;
  pattern.memory_limit = 0;
  const Network net(pattern, true);
  return Symbolic{net.memory_bytes_, net.factor_nonzeros_};
}

}  // namespace tolvanex::models::sparse
