// The network's graph: the arguments checked, the adjacency (partners
// ascending, with their springs) and the structural rigidity checks (one
// piece; ANM: three springs a node), and the node lists of the refusals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "enm.hpp"

namespace tolvanex::models::sparse {
namespace {

// The cast makes an int64_t match %lld on platforms where that type is long rather than long long.
long long ll(int64_t v) { return static_cast<long long>(v); }

// Connected pieces of the graph of springs with k > 0 (all given pairs when
// pattern only): a piece number per node, pieces numbered by lowest node.
int64_t find_pieces(const Adjacency &adj, int64_t n, bool pattern_only,
                    std::vector<int64_t> &piece) {
  // -1 marks a node not reached yet; assign also clears whatever the caller's vector held.
  piece.assign(static_cast<size_t>(n), -1);
  std::vector<int64_t> stack;
  int64_t count = 0;
  for (int64_t s = 0; s < n; ++s) {
    if (piece[s] >= 0) continue;
    // A node gets its number when it is pushed, not when it is popped, so it enters the stack once
    // and the stack never holds more than n nodes.
    piece[s] = count;
    stack.push_back(s);
    while (!stack.empty()) {
      const int64_t v = stack.back();
      stack.pop_back();
      for (int64_t e = adj.start[v]; e < adj.start[v + 1]; ++e) {
        // A pair with a zero spring stays in the adjacency but joins nothing here. With
        // pattern_only the constants are not looked at.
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

// Names at most ten nodes, then gives the full count, which keeps refusal messages short: {4}
// gives "node 4 (1 node)", and twelve nodes give the first ten, ", ..." and "(12 nodes)".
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

// The binary search relies on the ascending partners that build_structure leaves in each row. i
// must be a valid node, since start[i + 1] is read. A pair whose spring is zero counts as present.
bool Adjacency::has(int64_t i, int64_t j) const {
  const auto first = partner.begin() + start[i], last = partner.begin() + start[i + 1];
  return std::binary_search(first, last, j);
}

// Validates the arguments, builds the adjacency and makes the structural
// rigidity checks (pieces; ANM: three springs per node).
void Network::build_structure(const NetworkInput &in, bool pattern_only) {
  model_ = in.model;
  if (model_ != TVM_ENM_ANM && model_ != TVM_ENM_GNM)
    throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM (1) or TVM_ENM_GNM (2) is expected, got %d",
                model_);
  d_ = model_ == TVM_ENM_ANM ? 3 : 1;
  // The rigid motions: three translations and three rotations for ANM, the uniform shift for GNM.
  nnull_ = model_ == TVM_ENM_ANM ? 6 : 1;
  n_ = in.n;
  const int64_t least = model_ == TVM_ENM_ANM ? 3 : 2;
  if (n_ < least)
    throw Error(TVM_BAD_ARGUMENT, "n: at least %lld nodes are expected, got %lld", ll(least),
                ll(n_));
  // Checked before the multiplication below: with n_ at most 2^40, 3 * n_ stays far inside
  // int64_t.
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
  // Each pair passes the range check before its nodes index the coordinates here or the row counts
  // further down.
  for (int64_t p = 0; p < in.npairs; ++p) {
    const int64_t i = in.pair_i[p], j = in.pair_j[p];
    if (i < 0 || i >= n_ || j < 0 || j >= n_)
      throw Error(TVM_BAD_ARGUMENT, "pair %lld: nodes (%lld, %lld) outside 0..%lld", ll(p), ll(i),
                  ll(j), ll(n_ - 1));
    if (i == j) throw Error(TVM_BAD_ARGUMENT, "pair %lld: node %lld with itself", ll(p), ll(i));
    // Zero is accepted: such a pair keeps its place in the pattern but does not count as a spring
    // in the rigidity checks.
    if (!pattern_only && !(std::isfinite(in.spring[p]) && in.spring[p] >= 0))
      throw Error(TVM_BAD_ARGUMENT, "spring: pair %lld has %g, a finite constant >= 0 is expected",
                  ll(p), in.spring[p]);
    // An ANM spring acts along the line between its nodes, which coinciding nodes do not define.
    // GNM uses no direction, so it allows them.
    if (model_ == TVM_ENM_ANM) {
      double d[3];
      if (squared_distance(in.xyz, i, j, d) == 0)
        throw Error(TVM_BAD_ARGUMENT, "pair %lld: nodes %lld and %lld coincide", ll(p), ll(i),
                    ll(j));
    }
  }
  // Row lengths are counted one place to the right, so the running sum turns them into row starts
  // in place. For three nodes and pairs (0,1), (1,2) the counts 0, 1, 2, 1 become 0, 1, 3, 4: node
  // 1 owns entries 1 and 2.
  adj_.start.assign(static_cast<size_t>(n_ + 1), 0);
  for (int64_t p = 0; p < in.npairs; ++p) {
    ++adj_.start[in.pair_i[p] + 1];
    ++adj_.start[in.pair_j[p] + 1];
  }
  for (int64_t i = 0; i < n_; ++i) adj_.start[i + 1] += adj_.start[i];
  adj_.partner.resize(static_cast<size_t>(2 * in.npairs));
  adj_.spring.assign(static_cast<size_t>(2 * in.npairs), 0.0);
  {
    // The next free entry of each row; a copy, because start must keep the row beginnings.
    std::vector<int64_t> fill(adj_.start.begin(), adj_.start.end() - 1);
    std::vector<int64_t> at(static_cast<size_t>(2 * in.npairs));
    for (int64_t p = 0; p < in.npairs; ++p) {
      const int64_t i = in.pair_i[p], j = in.pair_j[p];
      // With pattern_only the spring array may be NULL, so it is not read and 1.0 fills the place.
      const double k = pattern_only ? 1.0 : in.spring[p];
      adj_.partner[fill[i]] = j;
      // The index advances only here, after the partner is stored, so partner and spring share one
      // entry.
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
        // Each pair is stored in both nodes' rows, so (2,5) and (5,2) also meet as equal
        // neighbours after sorting. Later counts can therefore take each entry as a different
        // partner.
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
    // On a tie max_element returns the first, the piece with the lowest node: with pieces {0,1}
    // and {2,3}, nodes 2 and 3 are called loose.
    const int64_t largest = std::max_element(size.begin(), size.end()) - size.begin();
    std::vector<int64_t> loose;
    for (int64_t i = 0; i < n_; ++i)
      if (piece[i] != largest) loose.push_back(i);
    char text[TVM_MESSAGE_SIZE];
    std::snprintf(text, sizeof text,
                  "the network falls into %lld pieces; the largest has %lld of %lld nodes, "
                  "outside it: %s",
                  ll(pieces), ll(size[largest]), ll(n_), list_nodes(loose).c_str());
    // The text is finished before loose is moved into the exception, because list_nodes reads it.
    throw NotRigid(std::move(loose), text);
  }
  // A node with no positive spring was refused above as a piece of its own, unless pattern_only,
  // where any pair counts.
  if (model_ == TVM_ENM_ANM) {
    std::vector<int64_t> loose;
    for (int64_t i = 0; i < n_; ++i) {
      int64_t springs = 0;
      for (int64_t e = adj_.start[i]; e < adj_.start[i + 1]; ++e)
        if (pattern_only || adj_.spring[e] > 0) ++springs;
      // Fewer than three springs cannot fix a node's three coordinates. Passing is necessary but
      // not sufficient: three coplanar springs get through here and are left to check_rigidity.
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

}  // namespace tolvanex::models::sparse
