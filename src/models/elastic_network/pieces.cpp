// The pieces (connected components) of a network's springs: which nodes a
// network that is not rigid leaves outside its largest piece, named the
// same way by every host's refusal.
#include <cstdint>
#include <algorithm>
#include <numeric>
#include <vector>

#include "common/context.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

int64_t root(std::vector<int64_t> &parent, int64_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];  // halve the path as it is walked
    k = parent[k];
  }
  return k;
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

namespace tolvanex::models::enm {
namespace {

// Each node's piece, numbered in the order of their first node; the count.
int64_t label_pieces(int64_t n, int64_t npairs, const int64_t *first, const int64_t *second,
                     int64_t *label) {
  if (n < 1 || npairs < 0 || label == nullptr ||
      (npairs > 0 && (first == nullptr || second == nullptr)))
    throw Error(TVM_BAD_ARGUMENT, "n, pairs, label, pieces: nodes, their pairs and the "
                                  "results are expected");
  std::vector<int64_t> parent(static_cast<size_t>(n));
  std::iota(parent.begin(), parent.end(), int64_t{0});
  for (int64_t p = 0; p < npairs; ++p) {
    const int64_t i = first[p], j = second[p];
    if (i < 0 || i >= n || j < 0 || j >= n)
      throw Error(TVM_BAD_ARGUMENT, "first, second: pair %lld names a node outside 0..%lld",
                  static_cast<long long>(p), static_cast<long long>(n - 1));
    const int64_t a = root(parent, i), b = root(parent, j);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<int64_t> number(static_cast<size_t>(n), -1);
  int64_t count = 0;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t r = root(parent, k);
    if (number[r] < 0) number[r] = count++;
    label[k] = number[r];
  }
  return count;
}

}  // namespace
}  // namespace tolvanex::models::enm

extern "C" int tvm_enm_pieces(int64_t n, int64_t npairs, const int64_t *first,
                              const int64_t *second, int64_t *label, int64_t *pieces,
                              tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (pieces == nullptr) throw Error(TVM_BAD_ARGUMENT, "pieces: a result is expected");
    run.hold(16 * std::max<int64_t>(n, 0));
    *pieces = enm::label_pieces(n, npairs, first, second, label);
    run.release(16 * std::max<int64_t>(n, 0));
  });
}

extern "C" int tvm_enm_loose_nodes(int32_t model, int64_t n, int64_t npairs,
                                   const int64_t *first, const int64_t *second, int64_t *nodes,
                                   int64_t *count, int64_t *pieces,
                                   tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (model != TVM_ENM_ANM && model != TVM_ENM_GNM)
      throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM or TVM_ENM_GNM is expected");
    if (nodes == nullptr || count == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "nodes, count: the results are expected");
    if (pieces == nullptr) throw Error(TVM_BAD_ARGUMENT, "pieces: a result is expected");
    run.hold(32 * std::max<int64_t>(n, 0));
    std::vector<int64_t> label(static_cast<size_t>(std::max<int64_t>(n, 1)));
    *pieces = enm::label_pieces(n, npairs, first, second, label.data());
    *count = 0;
    if (*pieces > 1) {
      // The largest piece stays; on a tie the one with the first node.
      std::vector<int64_t> size(static_cast<size_t>(*pieces), 0);
      for (int64_t k = 0; k < n; ++k) ++size[label[k]];
      const int64_t largest = std::max_element(size.begin(), size.end()) - size.begin();
      for (int64_t k = 0; k < n; ++k)
        if (label[k] != largest) nodes[(*count)++] = k;
    } else if (model == TVM_ENM_ANM) {
      // In one piece, a node held by fewer than three springs still turns
      // about the line (or point) of its partners.
      std::vector<int64_t> degree(static_cast<size_t>(n), 0);
      for (int64_t p = 0; p < npairs; ++p) {
        ++degree[first[p]];
        ++degree[second[p]];
      }
      for (int64_t k = 0; k < n; ++k)
        if (degree[k] < 3) nodes[(*count)++] = k;
    }
    run.release(32 * n);
  });
}
