// The check of a set of modes both hosts print: the largest |H v - lambda v|
// over the modes, relative to a bound on |H|, with H v formed from the
// springs alone (no matrix), so it costs the pairs times the modes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/context.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

struct Springs {
  int64_t dims;                  // 3 (ANM) or 1 (GNM)
  std::vector<double> direction; // unit vectors along the ANM springs, 3 a pair
};

Springs directions(int32_t model, const double *xyz, int64_t npairs, const int64_t *first,
                   const int64_t *second) {
  Springs s{model == TVM_ENM_ANM ? 3 : 1, {}};
  if (s.dims == 1) return s;
  s.direction.resize(static_cast<size_t>(3 * npairs));
  for (int64_t p = 0; p < npairs; ++p) {
    const double *a = xyz + 3 * first[p], *b = xyz + 3 * second[p];
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double length = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
    for (int c = 0; c < 3; ++c) s.direction[3 * p + c] = d[c] / length;
  }
  return s;
}

// H x from the springs: each pulls its two ends by k u (u . (x_i - x_j))
// (ANM) or k (x_i - x_j) (GNM); the pulls on each end are summed in pair
// order, those it receives as first and as second apart.
void product(const Springs &s, int64_t order, int64_t npairs, const int64_t *first,
             const int64_t *second, const double *k, const double *x, std::vector<double> &plus,
             std::vector<double> &minus, double *out) {
  std::fill(plus.begin(), plus.end(), 0.0);
  std::fill(minus.begin(), minus.end(), 0.0);
  const int64_t d = s.dims;
  for (int64_t p = 0; p < npairs; ++p) {
    const int64_t i = d * first[p], j = d * second[p];
    if (d == 1) {
      const double pull = k[p] * (x[i] - x[j]);
      plus[i] += pull;
      minus[j] += pull;
      continue;
    }
    const double *u = &s.direction[3 * p];
    const double along =
        k[p] * ((u[0] * (x[i] - x[j]) + u[1] * (x[i + 1] - x[j + 1])) + u[2] * (x[i + 2] - x[j + 2]));
    for (int c = 0; c < 3; ++c) {
      plus[i + c] += along * u[c];
      minus[j + c] += along * u[c];
    }
  }
  for (int64_t r = 0; r < order; ++r) out[r] = plus[r] - minus[r];
}

void check(int32_t model, int64_t n, const double *xyz, int64_t npairs, const int64_t *first,
           const int64_t *second, const double *springs, int64_t count,
           const double *eigenvalues, const double *vectors, const double *residual) {
  if (model != TVM_ENM_ANM && model != TVM_ENM_GNM)
    throw Error(TVM_BAD_ARGUMENT, "model: TVM_ENM_ANM or TVM_ENM_GNM is expected, got %d", model);
  if (n < 1 || npairs < 0 || count < 0 || residual == nullptr ||
      (npairs > 0 && (first == nullptr || second == nullptr || springs == nullptr)) ||
      (model == TVM_ENM_ANM && xyz == nullptr) ||
      (count > 0 && (eigenvalues == nullptr || vectors == nullptr)))
    throw Error(TVM_BAD_ARGUMENT, "n, pairs, modes: nodes, springs and modes are expected");
  for (int64_t p = 0; p < npairs; ++p)
    if (first[p] < 0 || first[p] >= n || second[p] < 0 || second[p] >= n)
      throw Error(TVM_BAD_ARGUMENT, "first, second: pair %lld names a node outside 0..%lld",
                  static_cast<long long>(p), static_cast<long long>(n - 1));
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

extern "C" int tvm_enm_mode_residual(int32_t model, int64_t n, const double *xyz,
                                     int64_t npairs, const int64_t *first,
                                     const int64_t *second, const double *springs,
                                     int64_t count, const double *eigenvalues,
                                     const double *vectors, double *residual,
                                     tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    enm::check(model, n, xyz, npairs, first, second, springs, count, eigenvalues, vectors,
               residual);
    const auto s = enm::directions(model, xyz, npairs, first, second);
    const int64_t order = s.dims * n;
    run.hold(8 * (4 * order + 3 * npairs));
    // |H| <= twice its largest diagonal element (Gershgorin, springs >= 0).
    std::vector<double> plus(order, 0.0), minus(order, 0.0), hv(order);
    for (int64_t p = 0; p < npairs; ++p)
      for (int64_t c = 0; c < s.dims; ++c) {
        const double u = s.dims == 3 ? s.direction[3 * p + c] : 1.0;
        const double w = s.dims == 3 ? springs[p] * (u * u) : springs[p];
        plus[s.dims * first[p] + c] += w;
        minus[s.dims * second[p] + c] += w;
      }
    double top = 0.0;
    for (int64_t r = 0; r < order; ++r) top = std::max(top, plus[r] + minus[r]);
    double worst = 0.0;
    for (int64_t m = 0; m < count; ++m) {
      const double *v = vectors + m * order;
      enm::product(s, order, npairs, first, second, springs, v, plus, minus, hv.data());
      double sum = 0.0;
      for (int64_t r = 0; r < order; ++r) {
        const double e = hv[r] - eigenvalues[m] * v[r];
        sum += e * e;
      }
      worst = std::max(worst, std::sqrt(sum));
    }
    *residual = worst / (2.0 * top);
    run.release(8 * (4 * order + 3 * npairs));
  });
}
