// The corrections (APC, ASC) and normalisations of a score matrix, in the
// order of operations the header states: column sums one row at a time in
// ascending order, their total in ascending order, then one IEEE operation
// per element as written.
#include <cmath>
#include <limits>
#include <vector>

#include "coevolution/checks.hpp"
#include "common/context.hpp"

namespace tolvanex::models::coevolution {
namespace {

struct OffDiagonalMeans {
  std::vector<double> column;  // c_j / (n - 1)
  double overall = 0.0;        // T / (n (n - 1))
};

OffDiagonalMeans off_diagonal_means(int64_t n, const double *scores) {
  std::vector<double> sums(static_cast<size_t>(n), 0.0);
  // Row 0 starts the sums (not 0.0 + D(0, j): the same value, but a -0.0
  // would become +0.0), then each later row is added in ascending order.
  for (int64_t j = 0; j < n; ++j) sums[j] = j == 0 ? 0.0 : scores[j];
  for (int64_t i = 1; i < n; ++i) {
    const double *row = scores + i * n;
    for (int64_t j = 0; j < n; ++j) sums[j] += i == j ? 0.0 : row[j];
  }
  double total = 0.0;
  for (double value : sums) total += value;
  OffDiagonalMeans means;
  means.column.resize(sums.size());
  const double others = static_cast<double>(n - 1);
  for (size_t j = 0; j < sums.size(); ++j) means.column[j] = sums[j] / others;
  means.overall = total / static_cast<double>(n * (n - 1));
  return means;
}

void correct(int32_t kind, int64_t n, const double *scores, double *out) {
  const OffDiagonalMeans means = off_diagonal_means(n, scores);
  const double *m = means.column.data();
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      const double s = scores[i * n + j];
      out[i * n + j] = kind == TVM_COEV_APC ? s - ((m[i] * m[j]) / means.overall)
                                            : s - ((m[i] + m[j]) - means.overall);
    }
  }
  for (int64_t i = 0; i < n; ++i) out[i * n + i] = std::numeric_limits<double>::quiet_NaN();
}

double denominator(int32_t how, double hi, double hj, double s) {
  if (std::isnan(hi) || std::isnan(hj)) return std::numeric_limits<double>::quiet_NaN();
  if (how == TVM_COEV_JOINT) return (hi + hj) - s;
  if (how == TVM_COEV_MIN) return hi < hj ? hi : hj;
  return hi > hj ? hi : hj;
}

}  // namespace
}  // namespace tolvanex::models::coevolution

using tolvanex::models::Error;
using tolvanex::models::Run;
using tolvanex::models::guarded;
namespace coev = tolvanex::models::coevolution;

extern "C" int tvm_coev_correct(int32_t kind, int64_t n, const double *scores, double *out,
                                tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (kind != TVM_COEV_APC && kind != TVM_COEV_ASC)
      throw Error(TVM_BAD_ARGUMENT, "kind: TVM_COEV_APC or TVM_COEV_ASC is expected, got %d",
                  kind);
    if (n < 2)
      throw Error(TVM_BAD_ARGUMENT,
                  "scores: a square matrix of order 2 or more is expected, got order %lld",
                  static_cast<long long>(n));
    coev::require_pointer(scores, "scores");
    coev::require_pointer(out, "out");
    coev::checked_product(n, n, "scores");
    const int64_t bytes = 2 * n * static_cast<int64_t>(sizeof(double));
    run.estimate(bytes);
    run.hold(bytes);
    // out may be scores: the means are taken before anything is written.
    coev::correct(kind, n, scores, out);
    run.release(bytes);
  });
}

extern "C" int tvm_coev_normalise(int32_t how, int64_t n, const double *scores,
                                  const double *entropy, double *out,
                                  tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    (void)run;
    if (how != TVM_COEV_JOINT && how != TVM_COEV_MIN && how != TVM_COEV_MAX)
      throw Error(TVM_BAD_ARGUMENT, "how: joint, min or max is expected, got %d", how);
    coev::require_at_least(n, 0, "n");
    coev::require_pointer(scores, "scores");
    coev::require_pointer(out, "out");
    coev::checked_product(n, n, "scores");
    // The diagonal is read before out (which may be scores) is written.
    std::vector<double> h(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) h[i] = entropy != nullptr ? entropy[i] : scores[i * n + i];
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t j = 0; j < n; ++j) {
        const double s = scores[i * n + j];
        const double d = coev::denominator(how, h[i], h[j], s);
        out[i * n + j] = d > 0.0 ? s / d : 0.0;
      }
    }
  });
}
