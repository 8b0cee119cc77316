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

extern "C" int tvm_enm_pieces(int64_t n, int64_t npairs, const int64_t *first,
                              const int64_t *second, int64_t *label, int64_t *pieces,
                              tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (n < 1 || npairs < 0 || label == nullptr || pieces == nullptr ||
        (npairs > 0 && (first == nullptr || second == nullptr)))
      throw Error(TVM_BAD_ARGUMENT, "n, pairs, label, pieces: nodes, their pairs and the "
                                    "results are expected");
    run.hold(16 * n);
    std::vector<int64_t> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), int64_t{0});
    for (int64_t p = 0; p < npairs; ++p) {
      const int64_t i = first[p], j = second[p];
      if (i < 0 || i >= n || j < 0 || j >= n)
        throw Error(TVM_BAD_ARGUMENT, "first, second: pair %lld names a node outside 0..%lld",
                    static_cast<long long>(p), static_cast<long long>(n - 1));
      const int64_t a = enm::root(parent, i), b = enm::root(parent, j);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    // Pieces numbered in the order of their first node.
    std::vector<int64_t> number(static_cast<size_t>(n), -1);
    int64_t count = 0;
    for (int64_t k = 0; k < n; ++k) {
      const int64_t r = enm::root(parent, k);
      if (number[r] < 0) number[r] = count++;
      label[k] = number[r];
    }
    *pieces = count;
    run.release(16 * n);
  });
}
