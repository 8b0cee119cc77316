// From coordinates to nodes: the ANM's per-node sums of its three
// coordinates (a node's fluctuation, the trace of a 3 x 3 block of the
// pseudo-inverse) and the correlations those traces give. Each host used to
// add the three terms and normalise itself; the order of the additions is
// the fixtures' (x plus y, then z), kept here once.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/context.hpp"
#include "tolvanex_models.h"

using namespace tolvanex::models;

namespace tolvanex::models::enm {
namespace {

int64_t coordinates_per_node(int32_t model) {
  if (model == TVM_ENM_ANM) return 3;
  if (model == TVM_ENM_GNM) return 1;
  throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM or TVM_ENM_GNM is expected");
}

// Element (a, b) of the trace of the 3 x 3 blocks (the element itself for
// the GNM), from a matrix whose (r, c) lies at r * rs + c * cs.
double trace_at(const double *m, int64_t d, int64_t rs, int64_t cs, int64_t a, int64_t b) {
  const double *at = m + (d * a) * rs + (d * b) * cs;
  if (d == 1) return *at;
  return (at[0] + at[rs + cs]) + at[2 * (rs + cs)];
}

}  // namespace
}  // namespace tolvanex::models::enm

extern "C" int tvm_enm_node_sums(int32_t model, int64_t nodes, const double *values,
                                 double *out, tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    const int64_t d = enm::coordinates_per_node(model);
    if (nodes < 0 || (nodes > 0 && (values == nullptr || out == nullptr)))
      throw Error(TVM_BAD_ARGUMENT, "nodes, values, out: d n values and n results are "
                                    "expected");
    for (int64_t k = 0; k < nodes; ++k)
      out[k] = d == 1 ? values[k] : (values[3 * k] + values[3 * k + 1]) + values[3 * k + 2];
  });
}

extern "C" int tvm_enm_correlations(int32_t model, int64_t nodes, const double *covariance,
                                    int64_t row_stride, int64_t column_stride,
                                    double *correlations, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    const int64_t d = enm::coordinates_per_node(model);
    if (nodes < 0 || (nodes > 0 && (covariance == nullptr || correlations == nullptr)))
      throw Error(TVM_BAD_ARGUMENT, "nodes, covariance, correlations: a (d n) x (d n) matrix "
                                    "and an n x n result are expected");
    run.hold(8 * nodes);
    // s first, from the traces on the diagonal: the result may not be
    // written over a covariance it still reads, so it is a separate array.
    std::vector<double> s(static_cast<size_t>(nodes));
    for (int64_t a = 0; a < nodes; ++a)
      s[a] = std::sqrt(enm::trace_at(covariance, d, row_stride, column_stride, a, a));
    for (int64_t b = 0; b < nodes; ++b)
      for (int64_t a = 0; a < nodes; ++a)
        correlations[a + b * nodes] =
            enm::trace_at(covariance, d, row_stride, column_stride, a, b) / (s[a] * s[b]);
    run.release(8 * nodes);
  });
}
