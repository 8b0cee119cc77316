// Spring constants of the elastic-network families, and the sequence
// separations a host's own spring function reads: one definition for the
// dense matrices and the sparse pair lists of every host.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/context.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

// Hinsen et al. 2000 in kJ/mol/A^2 with a floor on distances: the
// published constants are per nm, hence t = r / 10. Products rather than
// pow(), as the hosts computed them.
double hinsen(double r, double rmin) noexcept {
  const double q = r < rmin ? rmin : r;  // NaN compares false: stays NaN
  const double t = q / 10.0;
  const double t2 = t * t;
  // Below 4 A the constant is linear in t, from there on it falls as t to the sixth. The line
  // crosses zero near 2.78 A, so the floor decides what close pairs get: with rmin 2.9, every
  // shorter distance gives (249400 - 239000) * 1e-2 = 104.
  if (q < 4.0) return (8.6e5 * t - 2.39e5) * 1e-2;
  return (128.0 / ((t2 * t2) * t2)) * 1e-2;
}

void check_springs(int32_t family, int64_t count, const double *distance, double parameter,
                   const double *springs) {
  if (family < TVM_SPRINGS_CUTOFF || family > TVM_SPRINGS_HINSEN)
    throw Error(TVM_BAD_ARGUMENT, "family: a TVM_SPRINGS_ value is expected, got %d", family);
  if (count < 0) throw Error(TVM_BAD_ARGUMENT, "count: at least 0 is expected");
  // The families below 2 never read a distance, so a null distance is accepted for them. A count
  // of 0 passes with null arrays, as nothing is read or written.
  if (count > 0 && (springs == nullptr || (distance == nullptr && family >= 2)))
    throw Error(TVM_BAD_ARGUMENT, "distance, springs: arrays of %lld values are expected",
                static_cast<long long>(count));
  if (family == TVM_SPRINGS_CONSTANT && !std::isfinite(parameter))
    throw Error(TVM_BAD_ARGUMENT, "parameter: a finite spring constant is expected, got %g",
                parameter);
  // The negated test also rejects NaN, which fails every comparison; isfinite is there for
  // infinity.
  if (family == TVM_SPRINGS_HINSEN && !(parameter >= 0.0 && std::isfinite(parameter)))
    throw Error(TVM_BAD_ARGUMENT, "parameter: a floor of at least 0 is expected, got %g",
                parameter);
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

extern "C" int tvm_enm_springs(int32_t family, int64_t count, const double *distance,
                               int32_t squared, double parameter, double *springs,
                               tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    // Every check runs before the first write, so a rejected call leaves springs as it was.
    enm::check_springs(family, count, distance, parameter, springs);
    // The cutoff family gives each listed pair 1.0 and ignores parameter.
    const double constant = family == TVM_SPRINGS_CONSTANT ? parameter : 1.0;
    if (family <= TVM_SPRINGS_CONSTANT) {
      for (int64_t p = 0; p < count; ++p) springs[p] = constant;
      return;
    }
    for (int64_t p = 0; p < count; ++p) {
      // With squared set, the input holds squared distances and the root is taken first, so the
      // formulas below see a plain distance either way.
      const double r = squared ? std::sqrt(distance[p]) : distance[p];
      // A distance of 0 gives infinity under the inverse square, which has no floor; parameter
      // serves as a floor for Hinsen alone.
      springs[p] = family == TVM_SPRINGS_INVERSE_SQUARE ? 1.0 / (r * r) : enm::hinsen(r, parameter);
    }
  });
}

extern "C" int tvm_enm_separations(int64_t nodes, int64_t count, const int64_t *first,
                                   const int64_t *second, const int32_t *chain,
                                   double *separation, tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    if (nodes < 0 || count < 0 || (count > 0 && separation == nullptr))
      throw Error(TVM_BAD_ARGUMENT, "nodes, count, separation: a count and its array are "
                                    "expected");
    // Two null lists ask for the full nodes x nodes table, which is why count must then match its
    // size exactly.
    const bool every = first == nullptr && second == nullptr;
    if (every && count != nodes * nodes)
      throw Error(TVM_BAD_ARGUMENT, "count: %lld x %lld pairs are expected without a pair list",
                  static_cast<long long>(nodes), static_cast<long long>(nodes));
    if (!every && (first == nullptr || second == nullptr))
      throw Error(TVM_BAD_ARGUMENT, "first, second: both pair lists or neither are expected");
    const double inf = std::numeric_limits<double>::infinity();
    for (int64_t p = 0; p < count; ++p) {
      // The pair index unrolls the table with i running fastest: with 3 nodes, p = 5 gives i = 2
      // and j = 1, a separation of 1. With no nodes count is 0, so the division is never reached.
      const int64_t i = every ? p % nodes : first[p];
      const int64_t j = every ? p / nodes : second[p];
      // This must come before the chain lookup, which indexes by i and j. It runs pair by pair, so
      // on an error the separations of earlier pairs are already written.
      if (i < 0 || i >= nodes || j < 0 || j >= nodes)
        throw Error(TVM_BAD_ARGUMENT, "first, second: pair %lld names a node outside 0..%lld",
                    static_cast<long long>(p), static_cast<long long>(nodes - 1));
      // A null chain puts all nodes in one chain. Pairs across chains get infinity, since a
      // difference of indices means nothing there.
      const bool apart = chain != nullptr && chain[i] != chain[j];
      separation[p] = apart ? inf : static_cast<double>(i > j ? i - j : j - i);
    }
  });
}
