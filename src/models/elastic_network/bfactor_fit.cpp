// Predicted fluctuations against experimental B-factors: the line that
// gives the prediction the B-factors' median and median absolute deviation
// (a least-squares line is pulled flat by the few termini an elastic
// network lets swing freely, and hides the profile along the rest), its
// fallbacks, and Pearson's r; overall and per chain.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/context.hpp"
#include "elastic_network/sums.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

constexpr double constant_spread = 1e-12;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Equal to rounding: a correlation with such a side would be one of
// rounding noise (a complete graph's GNM fluctuations differ by 1e-15).
bool is_constant(const std::vector<double> &x) {
  if (x.empty()) return true;
  double low = x[0], high = x[0];
  std::vector<double> magnitude(x.size());
  for (size_t k = 0; k < x.size(); ++k) {
    if (std::isnan(x[k])) return false;  // numpy's spread of it is NaN
    low = std::min(low, x[k]);
    high = std::max(high, x[k]);
    magnitude[k] = std::fabs(x[k]);
  }
  const auto n = static_cast<int64_t>(x.size());
  const double mean = numpy_sum(magnitude.data(), n) / static_cast<double>(n);
  return high - low <= constant_spread * mean;
}

std::vector<double> deviations(const std::vector<double> &x, double centre) {
  std::vector<double> d(x.size());
  for (size_t k = 0; k < x.size(); ++k) d[k] = x[k] - centre;
  return d;
}

std::vector<double> products(const std::vector<double> &x, const std::vector<double> &y) {
  std::vector<double> p(x.size());
  for (size_t k = 0; k < x.size(); ++k) p[k] = x[k] * y[k];
  return p;
}

double mean(const std::vector<double> &x) {
  return running_sum(x) / static_cast<double>(x.size());
}

double absolute_median_deviation(const std::vector<double> &x, double middle) {
  std::vector<double> d(x.size());
  for (size_t k = 0; k < x.size(); ++k) d[k] = std::fabs(x[k] - middle);
  return median(std::move(d));
}

double pearson(const std::vector<double> &x, const std::vector<double> &y) {
  const auto dx = deviations(x, mean(x));
  const auto dy = deviations(y, mean(y));
  return running_sum(products(dx, dy)) /
         std::sqrt(running_sum(products(dx, dx)) * running_sum(products(dy, dy)));
}

tvm_enm_fit fit_line(const std::vector<double> &f, const std::vector<double> &b) {
  tvm_enm_fit fit{0.0, nan, nan, TVM_FIT_NONE, static_cast<int64_t>(b.size())};
  if (is_constant(b)) return fit;  // nothing to scale by
  if (is_constant(f)) {
    // No shape to match and no r: least squares through the origin.
    const double norm = running_sum(products(f, f));
    fit.kind = TVM_FIT_ORIGIN;
    fit.scale = norm > 0 ? running_sum(products(f, b)) / norm : nan;
    return fit;
  }
  const double mid_f = median(f), mid_b = median(b);
  const double mad_f = absolute_median_deviation(f, mid_f);
  const double mad_b = absolute_median_deviation(b, mid_b);
  if (mad_f > 0 && mad_b > 0) {
    fit.kind = TVM_FIT_MEDIAN_MAD;
    fit.scale = mad_b / mad_f;
    fit.offset = mid_b - fit.scale * mid_f;
  } else {
    // More than half of one side equal: the means and SDs stand in.
    fit.kind = TVM_FIT_MEAN_SD;
    const double mean_f = mean(f), mean_b = mean(b);
    const auto df = deviations(f, mean_f), db = deviations(b, mean_b);
    fit.scale = std::sqrt(running_sum(products(db, db)) / running_sum(products(df, df)));
    fit.offset = mean_b - fit.scale * mean_f;
  }
  fit.r = pearson(f, b);
  return fit;
}

// The fit of each chain's nodes that have a B-factor, in index order
// (every node in chain 0 when chain is NULL).
std::vector<tvm_enm_fit> fit_known(int64_t n, const double *f, const double *b,
                                   const int32_t *chain, int32_t chains) {
  std::vector<std::vector<double>> kf(chains), kb(chains);
  for (int64_t k = 0; k < n; ++k) {
    if (!std::isfinite(b[k])) continue;
    const int32_t c = chain == nullptr ? 0 : chain[k];
    kf[c].push_back(f[k]);
    kb[c].push_back(b[k]);
  }
  std::vector<tvm_enm_fit> fits(chains);
  for (int32_t c = 0; c < chains; ++c) fits[c] = fit_line(kf[c], kb[c]);
  return fits;
}

void check_values(int64_t n, const double *f, const double *b) {
  if (n < 1) throw Error(TVM_BAD_ARGUMENT, "n: at least 1 node is expected");
  if (f == nullptr || b == nullptr)
    throw Error(TVM_BAD_ARGUMENT, "fluctuations, bfactors: two arrays of %lld values are "
                                  "expected", static_cast<long long>(n));
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

extern "C" int tvm_enm_is_constant(int64_t n, const double *values, int32_t *constant,
                                   tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    if (n < 0 || (n > 0 && values == nullptr) || constant == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "values, constant: an array and a result are expected");
    *constant = enm::is_constant(std::vector<double>(values, values + n)) ? 1 : 0;
  });
}

extern "C" int tvm_enm_bfactor_fit(int64_t n, const double *fluctuations,
                                   const double *bfactors, tvm_enm_fit *fit,
                                   tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    enm::check_values(n, fluctuations, bfactors);
    if (fit == nullptr) throw Error(TVM_BAD_ARGUMENT, "fit: a result is expected");
    *fit = enm::fit_known(n, fluctuations, bfactors, nullptr, 1)[0];
  });
}

extern "C" int tvm_enm_chain_fits(int64_t n, const double *fluctuations, const double *bfactors,
                                  const int32_t *chain, int32_t chains, tvm_enm_fit *fits,
                                  tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    enm::check_values(n, fluctuations, bfactors);
    if (chain == nullptr || fits == nullptr || chains < 1)
      throw Error(TVM_BAD_ARGUMENT, "chain, chains, fits: chain codes and results are expected");
    for (int64_t k = 0; k < n; ++k)
      if (chain[k] < 0 || chain[k] >= chains)
        throw Error(TVM_BAD_ARGUMENT, "chain: node %lld has code %d, outside 0..%d",
                    static_cast<long long>(k), chain[k], chains - 1);
    const auto found = enm::fit_known(n, fluctuations, bfactors, chain, chains);
    for (int32_t c = 0; c < chains; ++c) {
      fits[c] = found[c];
      if (fits[c].nodes < TVM_CHAIN_FIT_MIN_NODES) fits[c].r = enm::nan;
    }
  });
}
